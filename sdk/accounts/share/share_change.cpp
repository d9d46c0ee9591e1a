/*
 * Tracks up to kSlots share handles with an open change in a file-static table, each tied to a
 * transaction over the account file set. Beginning again on a tracked handle does nothing; ending
 * frees its slot, then commits or rolls back.
 */
#include "account_txn.h"
#include "share_private.h"
#include "zepa_share_db.h"

namespace {

/* Handles with a change open; a process has few handles open at once. */
constexpr int kSlots = 8;
ZEPASHAREDB *gOpen[kSlots];

ZEPASHAREDB **Find(const ZEPASHAREDB *pDb)
{
	for (ZEPASHAREDB *&slot : gOpen)
		if (slot == pDb)
			return &slot;
	return nullptr;
}

} // namespace

int32_t ShareChangeBegin(ZEPASHAREDB *pDb)
{
	// An open change is joined, not nested.
	if (Find(pDb))
		return 0;
	ZEPASHAREDB **slot = Find(nullptr);
	if (!slot) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		return -1;
	}
	// The slot is filled only after the transaction began, so a failed begin leaves the table as
	// it was.
	if (molb::FileTxnBegin(zepa_accounts::AccountTxnSet()) < 0)
		return -1;
	*slot = pDb;
	return 0;
}

int32_t ShareChangeEnd(ZEPASHAREDB *pDb, bool fCommit)
{
	ZEPASHAREDB **slot = Find(pDb);
	// The null test matters because Find(nullptr) would return a free slot; an untracked handle
	// ends as a no-op returning 0.
	if (!pDb || !slot)
		return 0;
	*slot = nullptr;
	const molb::FileTxnSet &set = zepa_accounts::AccountTxnSet();
	if (!fCommit) {
		molb::FileTxnRollBack(set);
		return 0;
	}
	if (molb::FileTxnCommit(set) == 0)
		return 0;
	// A failed commit is followed by a rollback and reported as -1.
	molb::FileTxnRollBack(set);
	return -1;
}
