#include "account_txn.h"
#include "molb_file.h"

namespace zepa_accounts {

int AccountTxnRecover()
{
	const molb::FileTxnSet &set = AccountTxnSet();
	if (molb::FileTxnActive() || !molb::FileTxnPending(set))
		return 0;
	/* a writer that is alive holds these locks: it is waited for, and leaves no record */
	if (MOLBFileLock(MOLB_LOCK_ACCOUNTS | MOLB_LOCK_EX, 5) != 0) {
		MOLB_SET_ERROR(MOLB_ERR_LOCK);
		return -1;
	}
	const int rc = molb::FileTxnRecover(set);
	const int32_t code = MOLBErrorGet();
	if (MOLBFileUnlock(MOLB_LOCK_ACCOUNTS) != 0) {
		MOLB_SET_ERROR(MOLB_ERR_UNLOCK);
		return -1;
	}
	MOLBErrorSet(code);
	return rc < 0 ? -1 : 0;
}

} // namespace zepa_accounts
