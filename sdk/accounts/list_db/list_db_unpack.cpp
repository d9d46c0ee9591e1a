#include <stdlib.h>
#include <string.h>

#include "error_state.h"
#include "fault_sim.h"
#include "zepa_list_db.h"

namespace {

/* Whether the fields describe a list that the list functions can read and change
 * without leaving the block. */
bool IsSound(const MOLBSZLIST *p, int32_t cb)
{
	if (p->cbSize != cb || cb < MOLB_SZLIST_MIN_SIZE)
		return false;
	if (p->sortMode != MOLB_SZLIST_UNSORTED && p->sortMode != MOLB_SZLIST_SORTED &&
	    p->sortMode != MOLB_SZLIST_SORTED_NOCASE)
		return false;
	if (p->cItems < 0 || p->cItems > (cb - MOLB_SZLIST_HEADER_SIZE) / 4)
		return false;
	const int32_t endItems = MOLB_SZLIST_HEADER_SIZE + 4 * p->cItems;
	if (p->offTop < endItems || p->offTop > cb || p->cbFree != p->offTop - endItems)
		return false;
	if (p->offEmpty != cb - 1 || reinterpret_cast<const char *>(p)[cb - 1] != '\0')
		return false;
	/* every string lies in the string area, and the last byte ends any of them; the
	 * strings fit the area side by side, as the list functions rely on when they copy
	 * them (items that share or overlap their bytes would not) */
	const char *base = reinterpret_cast<const char *>(p);
	int64_t used = 0;
	for (int32_t i = 0; i < p->cItems; i++) {
		const int32_t off = p->offItems[i];
		if (off < p->offTop || off > cb - 1)
			return false;
		if (off != p->offEmpty)
			used += static_cast<int64_t>(strlen(base + off)) + 1;
	}
	return used <= cb - p->offTop;
}

} // namespace

MOLBSZLIST *ZEPAListDBUnpack(const void *pRecord, int32_t cb)
{
	if (!pRecord || cb <= 0) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return nullptr;
	}
	if (cb < MOLB_SZLIST_MIN_SIZE) {
		MOLB_SET_ERROR(MOLB_ERR_MALFORMED);
		return nullptr;
	}
	auto *pList = static_cast<MOLBSZLIST *>(MOLB_FAULT(MOLB_FAULT_ALLOC) ? nullptr : malloc(cb));
	if (!pList) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		return nullptr;
	}
	/* the stored value may sit at any address: judge the aligned copy */
	memcpy(pList, pRecord, cb);
	if (!IsSound(pList, cb)) {
		free(pList);
		MOLB_SET_ERROR(MOLB_ERR_MALFORMED);
		return nullptr;
	}
	return pList;
}
