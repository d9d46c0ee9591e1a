#include "account_txn.h"

namespace zepa_accounts {

namespace {

/* Handles with a change open; a process has few handles open at once. */
constexpr int kSlots = 8;
const void *gOpen[kSlots];

} // namespace

const void **AccountHandleChangeSlot(const void *pHandle)
{
	for (const void *&slot : gOpen)
		if (slot == pHandle)
			return &slot;
	return nullptr;
}

} // namespace zepa_accounts
