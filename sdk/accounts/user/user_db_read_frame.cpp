#include "account_txn.h"
#include "error_state.h"
#include "molb_file.h"
#include "user_db_files.h"

namespace zepa_user {

ReadFrame::~ReadFrame()
{
	if (db_ != nullptr)
		UserDbReadClose(db_, shared_);
}

int32_t ReadFrame::Open(unsigned files)
{
	/* a change that a kill cut off is rolled back, also one cut off while this read waited */
	if (zepa_accounts::AccountTxnLock(MOLB_LOCK_PW | MOLB_LOCK_SH) != 0)
		return -1;
	lock_.Adopt(MOLB_LOCK_PW);
	db_ = UserDbReadOpen(files, &shared_);
	if (db_ == nullptr) {
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return -1;
	}
	return 0;
}

int32_t ReadFrame::Close()
{
	if (db_ != nullptr)
		UserDbReadClose(db_, shared_);
	db_ = nullptr;
	if (lock_.Release() != 0) {
		MOLB_SET_ERROR(MOLB_ERR_UNLOCK);
		return -1;
	}
	return 0;
}

} // namespace zepa_user
