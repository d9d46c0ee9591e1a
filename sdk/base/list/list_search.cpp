#include "error_state.h"
#include "list_private.h"
#include "molb_unicode.h"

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
