/*
 * Runs one whole account operation as a file_txn change over the account set, counted in
 * gAccountChangesOpen. Begin joins or starts the hold, notes the file identities when the change
 * sits directly under the hold, and then begins the change. Commit and RollBack each act once on
 * an open change, and a failed commit rolls back.
 */
#include <syslog.h>

#include "account_txn.h"

namespace zepa_accounts {

namespace {

bool HandleChangeOpen()
{
	const AccountHandleSlot *slots = AccountHandleSlots();
	for (int i = 0; i < kAccountHandleSlots; i++)
		if (slots[i].handle)
			return true;
	return false;
}

} // namespace

int AccountChange::Begin()
{
	if (open_)
		return 0;
	// Only the outermost whole operation checks, because joining a handle's open change would lose
	// this work with that handle's close.
	if (gAccountChangesOpen == 0 && HandleChangeOpen()) {
		return MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_LOCK,
		                      "%s:%d an index handle's change is open: dump or close it first.");
	}
	if (AccountHoldJoin() < 0)
		return -1;
	direct_ = gAccountHold.open && molb::FileTxnDepth() == 1;
	if (direct_)
		mark_.Take();
	if (molb::FileTxnBegin(AccountTxnSet()) < 0)
		return -1;
	open_ = true;
	gAccountChangesOpen++;
	return 0;
}

int AccountChange::Commit()
{
	if (!open_)
		return 0;
	open_ = false;
	gAccountChangesOpen--;
	if (molb::FileTxnCommit(AccountTxnSet()) == 0)
		return 0;
	molb::FileTxnRollBack(AccountTxnSet());
	return -1;
}

void AccountChange::RollBack()
{
	if (!open_)
		return;
	open_ = false;
	gAccountChangesOpen--;
	const molb::FileTxnSet &set = AccountTxnSet();
	if (direct_) {
		/* under the hold only the hold's end can put files back */
		if (mark_.Moved())
			molb::FileTxnSpoil();
		else if (set.pfnDropDerived)
			set.pfnDropDerived();
	}
	molb::FileTxnRollBack(set);
}

} // namespace zepa_accounts
