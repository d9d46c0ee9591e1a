/*
 * Checks a partition table against a flash end: every entry must end at or before flashEnd, and
 * the non-empty entries, sorted by base, must not overlap; the first fault is logged and gives
 * false.
 */
#include <syslog.h>

#include <algorithm>
#include <vector>

#include "patch_private.h"

bool UPDTEntriesAreSound(const char *func, const FISENTRY *entries, int n, uint64_t flashEnd)
{
	std::vector<const FISENTRY *> order;
	for (int i = 0; i < n; i++) {
		const FISENTRY &e = entries[i];
		// The sum is taken in 64 bits so that a base near the top plus a size cannot wrap past the
		// check.
		if ((uint64_t)e.flash_base + e.size > flashEnd) {
			syslog(LOG_ERR, "%s(%d): partition [%s] 0x%08X+0x%08X lies outside the flash", func,
			       __LINE__, UPDTEntryName(e).c_str(), e.flash_base, e.size);
			return false;
		}
		// Zero-size entries take no range and are left out of the overlap test.
		if (e.size)
			order.push_back(&e);
	}
	std::sort(order.begin(), order.end(),
	          [](auto a, auto b) { return a->flash_base < b->flash_base; });
	for (size_t i = 1; i < order.size(); i++) {
		if ((uint64_t)order[i - 1]->flash_base + order[i - 1]->size > order[i]->flash_base) {
			syslog(LOG_ERR, "%s(%d): partition [%s] overlaps [%s]", func, __LINE__,
			       UPDTEntryName(*order[i]).c_str(), UPDTEntryName(*order[i - 1]).c_str());
			return false;
		}
	}
	return true;
}
