#include "account_txn.h"
#include "molb_file.h"

namespace zepa_accounts {

AccountLock::~AccountLock()
{
	if (bits_) {
		MOLBErrorKept kept;
		MOLBFileUnlock(bits_);
	}
}

int AccountLock::Take(int32_t bits, int32_t operation)
{
	if (AccountTxnLock(bits | operation) != 0)
		return -1;
	bits_ = bits;
	return 0;
}

int AccountLock::Release()
{
	int32_t bits = bits_;
	bits_ = 0;
	if (bits && MOLBFileUnlock(bits) != 0) {
		MOLB_SET_ERROR(MOLB_ERR_UNLOCK);
		return -1;
	}
	return 0;
}

} // namespace zepa_accounts
