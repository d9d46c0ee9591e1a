#include <syslog.h>

#include "account_txn.h"
#include "group_private.h"
#include "zepa_group_db.h"

ZEPAGROUPDB *ZEPAGroupDBOpen(void)
{
	/* never an index while a change cut off by a kill is left */
	if (zepa_accounts::AccountTxnRecover() < 0)
		return nullptr;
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
	return db;
}
