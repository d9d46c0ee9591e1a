#include "account_txn.h"

namespace zepa_accounts {

int AccountHandleChangeEnd(const void *pHandle, bool fCommit)
{
	if (!pHandle)
		return 0;
	AccountHandleSlot *slot = AccountHandleSlotOf(pHandle);
	if (!slot)
		return 0;
	slot->handle = nullptr;
	const molb::FileTxnSet &set = AccountTxnSet();
	if (!fCommit) {
		/* a dump that failed under the hold: only the hold's end can put files back */
		if (slot->direct) {
			if (slot->mark.Moved())
				molb::FileTxnSpoil();
			else if (set.pfnDropDerived)
				set.pfnDropDerived();
		}
		molb::FileTxnRollBack(set);
		return 0;
	}
	if (molb::FileTxnCommit(set) == 0)
		return 0;
	molb::FileTxnRollBack(set);
	return -1;
}

} // namespace zepa_accounts
