#include <syslog.h>

#include "account_txn.h"
#include "bdb_private.h"
#include "error_state.h"
#include "user_private.h"

namespace {

/* Beside another program's open change, whose writes the live files may hold: a copy
 * built from the files as last committed. */
ZEPAUSERDB *OpenCopy()
{
	return zepa_accounts::AccountIndexOpenCopy<ZEPAUSERDB>(
		ZEPA_USER_DB_BASE,
		[](const char *base) {
			UserDBFiles set(base);
			BDbSetRemove(set.files, USER_DB_FILE_COUNT);
		},
		ZEPAUserDBOpenFile, ZEPAUserDBClose);
}

} // namespace

ZEPAUSERDB *ZEPAUserDBOpen(void)
{
	/* never an index while a change cut off by a kill is left */
	if (zepa_accounts::AccountTxnRecover() < 0)
		return nullptr;
	if (zepa_accounts::AccountIndexReserved())
		return OpenCopy();
	/* before the index is checked: a change after this moment is one the handle has not
	 * seen */
	zepa_accounts::AccountFilesSeen seen;
	seen.Take(zepa_accounts::AccountIndexKind::kUsers);
	ZEPAUSERDB *pDb = nullptr;
	int rc = ZEPAUserDBOpenFile(&pDb, ZEPA_USER_DB_BASE);
	if (rc < 0)
		return nullptr;
	// an index that could not be verified is not handed out
	if (rc == 0 && ZEPAUserDBCheckAndRebuild(&pDb) < 0) {
		MOLBErrorKept kept;
		syslog(LOG_ERR, "%s:%d ZEPAUserDBCheckAndRebuild failed, zepaerr=0x%04X", MOLB_SOURCE,
		       __LINE__, MOLBErrorGet());
		ZEPAUserDBClose(pDb);
		return nullptr;
	}
	if (zepa_accounts::AccountHandleOpened(pDb, seen) < 0) {
		MOLBErrorKept kept;
		ZEPAUserDBClose(pDb);
		return nullptr;
	}
	return pDb;
}
