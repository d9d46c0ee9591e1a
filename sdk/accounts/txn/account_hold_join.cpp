#include <unistd.h>

#include "account_txn.h"
#include "file_lock_hold.h"
#include "molb_file.h"

namespace zepa_accounts {

int AccountHoldJoin()
{
	AccountHoldState &hold = gAccountHold;
	if (hold.open && hold.pid == getpid())
		return 0;
	if (!molb::FileLockHeldExclusive(MOLB_LOCK_ACCOUNTS))
		return 0;
	if (molb::FileTxnBegin(AccountTxnSet()) < 0)
		return -1;
	hold.open = true;
	hold.pid = getpid();
	if (!hold.hooked) {
		hold.hooked = true;
		molb::FileLockHoldHook(MOLB_LOCK_ACCOUNTS, AccountHoldEnd);
	}
	/* a program that ends without releasing its hold keeps what it did */
	AccountExitHook();
	return 0;
}

} // namespace zepa_accounts
