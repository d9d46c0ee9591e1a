/*
 * Takes the account locks through AccountTxnLock and adopts them into held_ only on success, so
 * Release frees exactly what was taken.
 */
#include "account_txn.h"
#include "molb_file.h"

namespace zepa_accounts {

int AccountLock::Take(int32_t bits, int32_t operation)
{
	if (AccountTxnLock(bits | operation) != 0)
		return -1;
	held_.Adopt(bits);
	return 0;
}

int AccountLock::Release()
{
	if (held_.Release() != 0) {
		MOLB_SET_ERROR(MOLB_ERR_UNLOCK);
		return -1;
	}
	return 0;
}

} // namespace zepa_accounts
