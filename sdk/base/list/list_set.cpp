/*
 * Replaces the text at an index, then restores the order of a sorted list. A text no longer than
 * the old one is copied over it; a longer one is stored in the block MOLBSzListReserve gives,
 * which may be a new one adopted into *ppList. In a sorted list the insertion sort moves the
 * changed item, and the result is the index that a find of the new text then returns.
 */
#include <stdlib.h>

#include "error_state.h"
#include "list_private.h"

namespace {

/* Insertion sort of the item offsets: only the changed item is out of place, and a
 * comparator that reports an error cannot make it step outside the array. */
void SortItems(MOLBSZLIST *pList, int (*compare)(const void *, const void *))
{
	for (int32_t i = 1; i < pList->cItems; i++) {
		int32_t off = pList->offItems[i];
		char *szText = ListAt(pList, off);
		int32_t j = i;
		for (; j > 0; j--) {
			char *szPrev = ListItem(pList, j - 1);
			if (compare(&szPrev, &szText) <= 0)
				break;
			pList->offItems[j] = pList->offItems[j - 1];
		}
		pList->offItems[j] = off;
	}
}

}

int32_t MOLBSzListSet(MOLBSZLIST **ppList, int32_t index, const char *szText)
{
	if (!ppList || !*ppList || !szText || index < 0 || index >= (*ppList)->cItems) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	MOLBSZLIST *pList = *ppList;
	int64_t cb = MOLBSzListTextSize(szText);
	if (cb < 0)
		return -1;
	char *szOld = ListItem(pList, index);
	// When the text is longer, its old bytes are left unused, not reclaimed.
	if (cb <= static_cast<int64_t>(strlen(szOld) + 1)) {
		memmove(szOld, szText, cb);
	} else {
		MOLBSZLIST *pNew = nullptr;
		int32_t off = ListReserveStore(pList, szText, static_cast<int32_t>(cb), cb, &pNew);
		if (off < 0)
			return -1;
		pNew->offItems[index] = off;
		ListAdopt(ppList, pNew);
		pList = pNew;
	}
	// Taken before sorting: sorting moves only offsets, so this pointer stays on the new text.
	const char *szNew = ListItem(pList, index);
	switch (pList->sortMode) {
	case MOLB_SZLIST_SORTED:
		SortItems(pList, MOLBSzListCompare);
		return MOLBSzListFind(pList, szNew);
	case MOLB_SZLIST_SORTED_NOCASE:
		SortItems(pList, MOLBSzListCaseCompare);
		return MOLBSzListCaseFind(pList, szNew);
	default:
		return index;
	}
}
