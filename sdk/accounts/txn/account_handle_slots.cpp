/*
 * One zero-initialised static array holds the slots, so free ones have a null handle.
 */
#include "account_txn.h"

namespace zepa_accounts {

AccountHandleSlot *AccountHandleSlots()
{
	static AccountHandleSlot slots[kAccountHandleSlots];
	return slots;
}

} // namespace zepa_accounts
