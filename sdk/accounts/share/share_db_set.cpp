/*
 * Stores a share, replacing the record of szOldName when one is given. The change is registered
 * with the account transaction first, so nothing is stored if that step fails.
 */
#include "account_txn.h"
#include "error_state.h"
#include "share_private.h"
#include "zepa_share_db.h"

int32_t ZEPAShareDBSet(ZEPASHAREDB *pDb, const char *szOldName, const ZEPASHARE *pShare)
{
	if (!pDb || !pDb->pDb || !pShare || !pShare->szName) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	if (zepa_accounts::AccountHandleChangeBegin(pDb) < 0)
		return -1;
	return ShareDBStore(pDb, szOldName, pShare);
}
