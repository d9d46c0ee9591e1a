#include <syslog.h>

#include "account_txn.h"
#include "error_state.h"
#include "share_private.h"
#include "zepa_share_db.h"

ZEPASHAREDB *ZEPAShareDBOpen(void)
{
	/* never an index while a change cut off by a kill is left */
	if (zepa_accounts::AccountTxnRecover() < 0)
		return nullptr;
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
	return pDb;
}
