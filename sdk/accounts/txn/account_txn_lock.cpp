#include "account_txn.h"
#include "molb_file.h"

namespace zepa_accounts {

int AccountTxnLock(int32_t bitsAndOperation)
{
	const int32_t bits = bitsAndOperation & ~MOLB_LOCK_OP_MASK;
	const molb::FileTxnSet &set = AccountTxnSet();
	for (int tries = 0; tries < 3; tries++) {
		if (AccountTxnRecover() < 0)
			return -1;
		if (MOLBFileLock(bitsAndOperation, 5) != 0) {
			MOLB_SET_ERROR(MOLB_ERR_LOCK);
			return -1;
		}
		/* a writer this process waited for may have been killed at any step, its commit
		 * mark included: its record is looked for under the locks, not before them */
		if (molb::FileTxnActive() || !molb::FileTxnPending(set))
			return 0;
		if (MOLBFileUnlock(bits) != 0) {
			MOLB_SET_ERROR(MOLB_ERR_UNLOCK);
			return -1;
		}
	}
	MOLB_SET_ERROR(MOLB_ERR_LOCK);
	return -1;
}

} // namespace zepa_accounts
