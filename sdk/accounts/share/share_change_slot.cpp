#include "share_private.h"
#include "zepa_share_db.h"

namespace {

/* Handles with a change open; a process has few handles open at once. */
constexpr int kSlots = 8;
ZEPASHAREDB *gOpen[kSlots];

} // namespace

ZEPASHAREDB **ShareChangeSlot(const ZEPASHAREDB *pDb)
{
	for (ZEPASHAREDB *&slot : gOpen)
		if (slot == pDb)
			return &slot;
	return nullptr;
}
