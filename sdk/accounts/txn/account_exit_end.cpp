/*
 * At exit, takes back the open handle changes this process began (not inherited ones), then ends
 * the hold.
 */
#include <unistd.h>

#include "account_txn.h"

namespace zepa_accounts {

void AccountExitEnd()
{
	AccountHandleSlot *slots = AccountHandleSlots();
	for (int i = 0; i < kAccountHandleSlots; i++)
		if (slots[i].handle && slots[i].pid == getpid())
			AccountHandleChangeClose(slots[i].handle);
	AccountHoldEnd();
}

} // namespace zepa_accounts
