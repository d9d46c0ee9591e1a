#include "account_txn.h"

namespace zepa_accounts {

int AccountHandleChangeEnd(const void *pHandle, bool fCommit)
{
	const void **slot = AccountHandleChangeSlot(pHandle);
	if (!pHandle || !slot)
		return 0;
	*slot = nullptr;
	const molb::FileTxnSet &set = AccountTxnSet();
	if (!fCommit) {
		molb::FileTxnRollBack(set);
		return 0;
	}
	if (molb::FileTxnCommit(set) == 0)
		return 0;
	molb::FileTxnRollBack(set);
	return -1;
}

} // namespace zepa_accounts
