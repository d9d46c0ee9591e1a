#include <syslog.h>

#include "account_txn.h"
#include "bdb_private.h"
#include "error_state.h"
#include "share_private.h"
#include "zepa_share_db.h"

namespace {

/* Beside another program's open change, whose writes the live file may hold: a copy
 * built from smb.conf as last committed. */
ZEPASHAREDB *OpenCopy()
{
	return zepa_accounts::AccountIndexOpenCopy<ZEPASHAREDB>(
		ZEPA_SHARE_DB_PATH,
		[](const char *path) {
			const BDBSETFILE file = {path, 0, 0644};
			BDbSetRemove(&file, 1);
		},
		ZEPAShareDBOpenFile, ZEPAShareDBClose);
}

} // namespace

ZEPASHAREDB *ZEPAShareDBOpen(void)
{
	/* never an index while a change cut off by a kill is left */
	if (zepa_accounts::AccountTxnRecover() < 0)
		return nullptr;
	if (zepa_accounts::AccountIndexReserved())
		return OpenCopy();
	/* before the index is checked: a change after this moment is one the handle has not
	 * seen */
	zepa_accounts::AccountFilesSeen seen;
	seen.Take(zepa_accounts::AccountIndexKind::kShares);
	ZEPASHAREDB *pDb = nullptr;
	int32_t rc = ZEPAShareDBOpenFile(&pDb, ZEPA_SHARE_DB_PATH);
	if (rc < 0)
		return nullptr;
	/* an index that could not be verified is not handed out */
	if (rc == 0 && ZEPAShareDBCheckAndRebuild(&pDb) < 0) {
		syslog(LOG_ERR, "%s:%d ZEPAShareDBCheckAndRebuild failed, zepaerr=0x%04X", MOLB_SOURCE,
		       __LINE__, MOLBErrorGet());
		MOLBErrorKept kept;
		ZEPAShareDBClose(pDb);
		return nullptr;
	}
	if (zepa_accounts::AccountHandleOpened(pDb, seen) < 0) {
		MOLBErrorKept kept;
		ZEPAShareDBClose(pDb);
		return nullptr;
	}
	return pDb;
}
