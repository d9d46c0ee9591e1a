#include "account_txn.h"
#include "error_state.h"
#include "file_lock_held.h"
#include "molb_file.h"
#include "zepa_share_db.h"

int32_t ZEPAShareGet(const char *szName, ZEPASHARE **ppShare)
{
	if (!szName || !ppShare) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	/* a change that a kill cut off is rolled back, also one cut off while this read waited */
	if (zepa_accounts::AccountTxnLock(MOLB_LOCK_SMB | MOLB_LOCK_SH) < 0)
		return -1;
	molb::FileLockHeld lock;
	lock.Adopt(MOLB_LOCK_SMB);
	int32_t rc = -1;
	if (ZEPASHAREDB *pDb = ZEPAShareDBOpen()) {
		rc = ZEPAShareDBGet(pDb, szName, ppShare);
		ZEPAShareDBClose(pDb);
	} else {
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
	}
	if (lock.Release() < 0)
		MOLB_SET_ERROR(MOLB_ERR_UNLOCK);
	return rc;
}
