/*
 * Tracks which group-database handles have a change open, in a fixed table of eight slots.
 * Beginning twice on one handle opens one transaction, and a handle with no free slot fails with
 * NO_MEMORY before any transaction starts. Ending frees the slot, then commits or rolls back the
 * shared account transaction set, rolling back also when the commit fails.
 */
#include "group_private.h"

namespace {

/* Handles with a change open; a process has few handles open at once. */
constexpr int kSlots = 8;
ZEPAGROUPDB *gOpen[kSlots];

ZEPAGROUPDB **Find(const ZEPAGROUPDB *pDb)
{
	for (ZEPAGROUPDB *&slot : gOpen)
		if (slot == pDb)
			return &slot;
	return nullptr;
}

} // namespace

namespace zepa_group {

int32_t GroupChangeBegin(ZEPAGROUPDB *pDb)
{
	if (Find(pDb))
		return 0;
	ZEPAGROUPDB **slot = Find(nullptr);
	if (!slot) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		return -1;
	}
	if (molb::FileTxnBegin(zepa_accounts::AccountTxnSet()) < 0)
		return -1;
	*slot = pDb;
	return 0;
}

int32_t GroupChangeEnd(ZEPAGROUPDB *pDb, bool fCommit)
{
	ZEPAGROUPDB **slot = Find(pDb);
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
	molb::FileTxnRollBack(set);
	return -1;
}

} // namespace zepa_group
