/*
 * Registers AccountExitEnd with atexit once; the flag keeps later parts from adding it again.
 */
#include <stdlib.h>

#include "account_txn.h"

namespace zepa_accounts {

void AccountExitHook()
{
	if (gAccountHold.exitHooked)
		return;
	gAccountHold.exitHooked = true;
	atexit(AccountExitEnd);
}

} // namespace zepa_accounts
