#include "account_txn.h"
#include "error_state.h"
#include "file_lock_held.h"
#include "molb_file.h"
#include "zepa_share_db.h"

namespace {

int TypeFilter(ZEPASHAREENUMOPS *, ZEPASHARE *pShare, int32_t flags)
{
	return ZEPAShareDBEnumTypeMatched(pShare, flags);
}

} // namespace

int32_t ZEPAShareEnum(MOLBSZLIST **ppList, int32_t flags)
{
	/* a change that a kill cut off is rolled back, also one cut off while this read waited */
	if (zepa_accounts::AccountTxnLock(MOLB_LOCK_SMB | MOLB_LOCK_SH) < 0)
		return -1;
	molb::FileLockHeld lock;
	lock.Adopt(MOLB_LOCK_SMB);
	int32_t count = -1;
	if (ZEPASHAREDB *pDb = ZEPAShareDBOpen()) {
		ZEPASHAREENUMOPS ops = {nullptr, TypeFilter, nullptr};
		count = ZEPAShareDBEnumInternal(pDb, ppList, &ops, nullptr, flags);
		ZEPAShareDBClose(pDb);
		/* no share can match flags outside the enumeration bits */
		if (count == 0 && (flags < 1 || flags > 7))
			MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
	} else {
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
	}
	if (lock.Release() < 0)
		MOLB_SET_ERROR(MOLB_ERR_UNLOCK);
	return count;
}
