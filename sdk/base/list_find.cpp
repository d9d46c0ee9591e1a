/*
 * Index of an item byte-equal to szText, or -1: a byte-sorted list is binary-searched, a
 * case-sorted one is refused, and any other is scanned in order, skipping fillers.
 */
#include "error_state.h"
#include "list_private.h"

int32_t MOLBSzListFind(MOLBSZLIST *pList, const char *szText)
{
	if (!pList || !szText || pList->sortMode == MOLB_SZLIST_SORTED_NOCASE) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	if (pList->sortMode == MOLB_SZLIST_SORTED) {
		int32_t index = MOLBSzListBinarySearch(pList, pList->cItems - 1, 0, szText, 0);
		return index < 0 ? -1 : index;
	}
	for (int32_t i = 0; i < pList->cItems; i++) {
		if (!ListIsFiller(pList, i) && strcmp(ListItem(pList, i), szText) == 0)
			return i;
	}
	return -1;
}
