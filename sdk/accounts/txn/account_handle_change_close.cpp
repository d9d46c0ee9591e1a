#include "account_txn.h"

namespace zepa_accounts {

void AccountHandleChangeClose(const void *pHandle)
{
	if (!pHandle)
		return;
	AccountHandleSlot *slot = AccountHandleSlotOf(pHandle);
	if (!slot)
		return;
	slot->handle = nullptr;
	const molb::FileTxnSet &set = AccountTxnSet();
	if (!slot->direct) {
		/* the handle's own change, or a part of a larger one that decides */
		molb::FileTxnRollBack(set);
		return;
	}
	/* a handle writes only its index before the dump: dropping the indexes takes the
	 * writes back, and what others did under the hold stands */
	if (set.pfnDropDerived)
		set.pfnDropDerived();
	if (molb::FileTxnCommit(set) < 0)
		molb::FileTxnRollBack(set);
}

} // namespace zepa_accounts
