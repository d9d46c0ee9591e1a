#include <syslog.h>

#include "account_txn.h"
#include "bdb_private.h"
#include "group_private.h"
#include "zepa_group_db.h"

namespace {

/* Beside another program's open change, whose writes the live files may hold: a copy
 * built from the files as last committed. */
ZEPAGROUPDB *OpenCopy()
{
	return zepa_accounts::AccountIndexOpenCopy<ZEPAGROUPDB>(
		ZEPA_GROUP_DB_BASE,
		[](const char *base) {
			zepa_group::GroupDbFiles files(base);
			BDbSetRemove(files.set, 3);
		},
		ZEPAGroupDBOpenFile, ZEPAGroupDBClose);
}

} // namespace

ZEPAGROUPDB *ZEPAGroupDBOpen(void)
{
	/* never an index while a change cut off by a kill is left */
	if (zepa_accounts::AccountTxnRecover() < 0)
		return nullptr;
	if (zepa_accounts::AccountIndexReserved())
		return OpenCopy();
	/* before the index is checked: a change after this moment is one the handle has not
	 * seen */
	zepa_accounts::AccountFilesSeen seen;
	seen.Take(zepa_accounts::AccountIndexKind::kGroups);
	ZEPAGROUPDB *db = nullptr;
	int32_t rc = ZEPAGroupDBOpenFile(&db, ZEPA_GROUP_DB_BASE);
	if (rc < 0)
		return nullptr;
	/* an index that could not be verified is not handed out */
	if (rc == 0 && ZEPAGroupDBCheckAndRebuild(&db) < 0) {
		syslog(LOG_ERR, "%s:%d ZEPAGroupDBCheckAndRebuild failed, zepaerr=0x%04X", MOLB_SOURCE,
		       __LINE__, MOLBErrorGet());
		MOLBErrorKept kept;
		ZEPAGroupDBClose(db);
		return nullptr;
	}
	if (zepa_accounts::AccountHandleOpened(db, seen) < 0) {
		MOLBErrorKept kept;
		ZEPAGroupDBClose(db);
		return nullptr;
	}
	return db;
}
