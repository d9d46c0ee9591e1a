#include <syslog.h>

#include "account_txn.h"
#include "error_state.h"
#include "user_private.h"

ZEPAUSERDB *ZEPAUserDBOpen(void)
{
	/* never an index while a change cut off by a kill is left */
	if (zepa_accounts::AccountTxnRecover() < 0)
		return nullptr;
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
	return pDb;
}
