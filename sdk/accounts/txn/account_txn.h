/* Private to the accounts layer: every change of the account files is one change of the
 * base library's kind (file_txn.h) over the same set, recorded in
 * "/etc/.zepa_account_txn"; a change cut off by a kill is rolled back by the next
 * account operation, read or write. */
#ifndef ZEPA_ACCOUNT_TXN_H
#define ZEPA_ACCOUNT_TXN_H

#include "error_state.h"
#include "file_txn.h"

namespace zepa_accounts {

constexpr char kAccountTxnRecord[] = "/etc/.zepa_account_txn";

/* The account files, and the indexes dropped when a change is rolled back. */
const molb::FileTxnSet &AccountTxnSet();

/* At an entry point, before it takes locks of its own: a change that a killed process
 * left is rolled back under the exclusive account locks. Cheap when none is left (one
 * lstat). 0, or -1 while a record stays (MOLB_ERR_LOCK when the locks are busy): the caller
 * then must not trust an index. */
int AccountTxnRecover();

/* A change tied to an index handle (share or group): the first write through the handle
 * begins it, or joins one already open in this process; the handle's dump ends it
 * (committed when fCommit, else rolled back), and so does its close when no dump came.
 * 0, or -1 with the code set. */
int AccountHandleChangeBegin(const void *pHandle);
int AccountHandleChangeEnd(const void *pHandle, bool fCommit);
/* The table's entry of a handle (nullptr: a free one), or nullptr. */
const void **AccountHandleChangeSlot(const void *pHandle);

/* One change of the account files; rolled back when it dies uncommitted. */
class AccountChange {
public:
	AccountChange() = default;
	~AccountChange() { RollBack(); }
	AccountChange(const AccountChange &) = delete;
	AccountChange &operator=(const AccountChange &) = delete;

	int Begin()
	{
		if (molb::FileTxnBegin(AccountTxnSet()) < 0)
			return -1;
		open_ = true;
		return 0;
	}
	/* A commit that fails rolls the change back: -1 with its code. */
	int Commit()
	{
		if (!open_)
			return 0;
		open_ = false;
		if (molb::FileTxnCommit(AccountTxnSet()) == 0)
			return 0;
		molb::FileTxnRollBack(AccountTxnSet());
		return -1;
	}
	void RollBack()
	{
		if (open_) {
			open_ = false;
			molb::FileTxnRollBack(AccountTxnSet());
		}
	}
	bool IsOpen() const { return open_; }

private:
	bool open_ = false;
};

/* The account lock files a locked operation holds; released on every path once taken.
 * Every writer of an account file takes them, inside a change or beside it. */
class AccountLock {
public:
	AccountLock() = default;
	~AccountLock();
	AccountLock(const AccountLock &) = delete;
	AccountLock &operator=(const AccountLock &) = delete;
	/* MOLB_ERR_LOCK when the locks cannot be had within 5 seconds. A change that a kill cut
	 * off is rolled back first, before locks of this process could stand in its way. */
	int Take(int32_t bits, int32_t operation);
	/* MOLB_ERR_UNLOCK when a release fails. */
	int Release();

private:
	int32_t bits_ = 0;
};

} // namespace zepa_accounts

#endif
