#include <stdlib.h>

#include "error_state.h"
#include "list_private.h"

int32_t MOLBSzListInsert(MOLBSZLIST **ppList, int32_t index, const char *szText)
{
	if (!ppList || !*ppList || !szText || index < 0) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	MOLBSZLIST *pList = *ppList;
	int64_t cb = MOLBSzListTextSize(szText);
	if (cb < 0)
		return -1;
	if (pList->sortMode == MOLB_SZLIST_SORTED || pList->sortMode == MOLB_SZLIST_SORTED_NOCASE) {
		/* A sorted list places the text itself, before an equal item if there is one. */
		index = MOLBSzListBinarySearch(pList, pList->cItems - 1, 0, szText,
		                               pList->sortMode == MOLB_SZLIST_SORTED_NOCASE);
		if (index < 0)
			index = ~index;
	}
	/* 64 bits: a far index needs a filler pointer for every missing item. */
	int64_t need = cb + 4;
	if (index > pList->cItems)
		need += 4 * (static_cast<int64_t>(index) - pList->cItems);
	MOLBSZLIST *pNew = nullptr;
	int32_t off = ListReserveStore(pList, szText, static_cast<int32_t>(cb), need, &pNew);
	if (off < 0)
		return -1;
	if (index < pNew->cItems) {
		memmove(&pNew->offItems[index + 1], &pNew->offItems[index],
		        sizeof(int32_t) * (pNew->cItems - index));
		pNew->cItems++;
	} else {
		for (int32_t i = pNew->cItems; i < index; i++)
			pNew->offItems[i] = pNew->offEmpty;
		pNew->cItems = index + 1;
	}
	pNew->offItems[index] = off;
	ListAdopt(ppList, pNew);
	return index;
}
