/*
 * A handle already in a slot returns 0 at once. Otherwise a free slot is found (none gives
 * MOLB_ERR_NO_MEMORY), the hold is joined, and the slot is filled only after FileTxnBegin
 * succeeds.
 */
#include <unistd.h>

#include "account_txn.h"

namespace zepa_accounts {

int AccountHandleChangeBegin(const void *pHandle)
{
	if (AccountHandleSlotOf(pHandle))
		return 0;
	AccountHandleSlot *free = AccountHandleSlotOf(nullptr);
	if (!free) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		return -1;
	}
	if (AccountHoldJoin() < 0)
		return -1;
	const bool direct = gAccountHold.open && molb::FileTxnDepth() == 1;
	if (direct)
		free->mark.Take();
	if (molb::FileTxnBegin(AccountTxnSet()) < 0)
		return -1;
	free->handle = pHandle;
	free->pid = getpid();
	free->direct = direct;
	AccountExitHook();
	return 0;
}

} // namespace zepa_accounts
