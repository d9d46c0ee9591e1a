/*
 * Index of an item equal to szText ignoring case, or -1: a case-insensitively sorted list is
 * binary-searched, a byte-sorted one is refused, and any other is scanned in order, skipping
 * fillers.
 */
#include "error_state.h"
#include "list_private.h"
#include "molb_unicode.h"

int32_t MOLBSzListCaseFind(MOLBSZLIST *pList, const char *szText)
{
	if (!pList || !szText || pList->sortMode == MOLB_SZLIST_SORTED) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	if (pList->sortMode == MOLB_SZLIST_SORTED_NOCASE) {
		int32_t index = MOLBSzListBinarySearch(pList, pList->cItems - 1, 0, szText, 1);
		return index < 0 ? -1 : index;
	}
	for (int32_t i = 0; i < pList->cItems; i++) {
		if (!ListIsFiller(pList, i) && MOLBUnicodeUTF8StrCaseCmp(ListItem(pList, i), szText) == 0)
			return i;
	}
	return -1;
}
