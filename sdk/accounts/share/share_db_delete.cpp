/*
 * Removes a share's record under its normalized key. The change is registered with the account
 * transaction before the delete, and a failure of either step returns -1.
 */
#include <syslog.h>

#include "account_txn.h"
#include "error_state.h"
#include "share_private.h"
#include "zepa_share_db.h"

int32_t ZEPAShareDBDelete(ZEPASHAREDB *pDb, const char *szName)
{
	if (!pDb || !pDb->pDb || !szName) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	char key[kShareKeySize];
	int32_t len = ShareKey(szName, key);
	if (len < 0) {
		syslog(LOG_ERR, "%s:%d MOLBUnicodeUTF8StrUpper [%s] failed.", MOLB_SOURCE, __LINE__, szName);
		return -1;
	}
	if (zepa_accounts::AccountHandleChangeBegin(pDb) < 0)
		return -1;
	// ShareKey's length excludes the NUL, and stored keys include it.
	return ZEPABDbDelete(pDb->pDb, key, len + 1) < 0 ? -1 : 0;
}
