#include <unistd.h>

#include "account_txn.h"

namespace zepa_accounts {

void AccountHoldEnd()
{
	AccountHoldState &hold = gAccountHold;
	/* a forked child's copy of the hold is its parent's to end */
	if (!hold.open || hold.pid != getpid())
		return;
	hold.open = false;
	const molb::FileTxnSet &set = AccountTxnSet();
	if (molb::FileTxnCommit(set) < 0)
		molb::FileTxnRollBack(set);
}

} // namespace zepa_accounts
