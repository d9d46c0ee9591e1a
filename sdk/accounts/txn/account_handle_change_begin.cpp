#include "account_txn.h"

namespace zepa_accounts {

int AccountHandleChangeBegin(const void *pHandle)
{
	if (AccountHandleChangeSlot(pHandle))
		return 0;
	const void **slot = AccountHandleChangeSlot(nullptr);
	if (!slot) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		return -1;
	}
	if (molb::FileTxnBegin(AccountTxnSet()) < 0)
		return -1;
	*slot = pHandle;
	return 0;
}

} // namespace zepa_accounts
