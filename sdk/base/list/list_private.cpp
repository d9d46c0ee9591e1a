#include <stdlib.h>

#include "error_state.h"
#include "fault_sim.h"
#include "list_private.h"
#include "molb_unicode.h"

// Its errors keep naming the file it was known by.
#pragma push_macro("MOLB_SOURCE")
#undef MOLB_SOURCE
#define MOLB_SOURCE "list_rebuild"

MOLBSZLIST *MOLBSzListRebuild(MOLBSZLIST *pList, int64_t cbNew)
{
	if (cbNew > INT32_MAX || MOLB_FAULT(MOLB_FAULT_ALLOC)) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		return nullptr;
	}
	auto *pNew = static_cast<MOLBSZLIST *>(malloc(cbNew));
	if (!pNew) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		return nullptr;
	}
	pNew->cbSize = static_cast<int32_t>(cbNew);
	pNew->cItems = pList->cItems;
	pNew->sortMode = pList->sortMode;
	pNew->offTop = pNew->cbSize;
	pNew->offEmpty = pNew->cbSize - 1;
	*ListAt(pNew, pNew->offEmpty) = '\0';
	int64_t cbFree = cbNew - MOLB_SZLIST_HEADER_SIZE;
	/* Only live items are carried over, so the copy is also compacted. */
	for (int32_t i = 0; i < pList->cItems; i++) {
		cbFree -= 4;
		if (ListIsFiller(pList, i)) {
			pNew->offItems[i] = pNew->offEmpty;
			continue;
		}
		const char *szText = ListItem(pList, i);
		int32_t cb = static_cast<int32_t>(strlen(szText) + 1);
		pNew->offItems[i] = ListStore(pNew, szText, cb);
		cbFree -= cb;
	}
	pNew->cbFree = static_cast<int32_t>(cbFree);
	return pNew;
}

#pragma pop_macro("MOLB_SOURCE")

// Its errors keep naming the file it was known by.
#pragma push_macro("MOLB_SOURCE")
#undef MOLB_SOURCE
#define MOLB_SOURCE "list_reserve"

MOLBSZLIST *MOLBSzListReserve(MOLBSZLIST *pList, int64_t need)
{
	if (pList->cbFree >= need)
		return pList;
	/* Doubling compacts as well; find the size the last doubling would reach, in 64
	 * bits, so that a need no 32-bit block can hold is refused before any allocation. */
	int64_t cbUsed = MOLB_SZLIST_HEADER_SIZE + 4 * static_cast<int64_t>(pList->cItems);
	for (int32_t i = 0; i < pList->cItems; i++) {
		if (!ListIsFiller(pList, i))
			cbUsed += strlen(ListItem(pList, i)) + 1;
	}
	int64_t cbNew = pList->cbSize;
	do {
		cbNew *= 2;
		if (cbNew > INT32_MAX) {
			MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
			return nullptr;
		}
	} while (cbNew - cbUsed < need);
	return MOLBSzListRebuild(pList, cbNew);
}

#pragma pop_macro("MOLB_SOURCE")

// Its errors keep naming the file it was known by.
#pragma push_macro("MOLB_SOURCE")
#undef MOLB_SOURCE
#define MOLB_SOURCE "list_text_size"

int64_t MOLBSzListTextSize(const char *szText)
{
	size_t n = strlen(szText) + 1;
	if (n > INT32_MAX) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		return -1;
	}
	return static_cast<int64_t>(n);
}

#pragma pop_macro("MOLB_SOURCE")

// Its errors keep naming the file it was known by.
#pragma push_macro("MOLB_SOURCE")
#undef MOLB_SOURCE
#define MOLB_SOURCE "list_search"

int32_t MOLBSzListSearch(MOLBSZLIST *pList, const char *szText, bool fIgnoreCase)
{
	/* A list sorted the other way cannot be searched this way. */
	int32_t wrongMode = fIgnoreCase ? MOLB_SZLIST_SORTED : MOLB_SZLIST_SORTED_NOCASE;
	if (!pList || !szText || pList->sortMode == wrongMode) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	if (pList->sortMode == MOLB_SZLIST_SORTED || pList->sortMode == MOLB_SZLIST_SORTED_NOCASE) {
		int32_t index = MOLBSzListBinarySearch(pList, pList->cItems - 1, 0, szText, fIgnoreCase);
		return index < 0 ? -1 : index;
	}
	for (int32_t i = 0; i < pList->cItems; i++) {
		if (ListIsFiller(pList, i))
			continue;
		const char *szItem = ListItem(pList, i);
		/* A comparison that fails counts as unequal. */
		if ((fIgnoreCase ? MOLBUnicodeUTF8StrCaseCmp(szItem, szText) : strcmp(szItem, szText)) == 0)
			return i;
	}
	return -1;
}

#pragma pop_macro("MOLB_SOURCE")
