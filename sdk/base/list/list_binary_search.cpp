/*
 * Binary search of items iLow..iHigh: it returns the index found, or ~insertion point when absent,
 * e.g. 'b' among 'a','c' ends with iLow 1 and gives ~1 = -2.
 */
#include "error_state.h"
#include "list_private.h"
#include "molb_unicode.h"

int32_t MOLBSzListBinarySearch(MOLBSZLIST *pList, int32_t iHigh, int32_t iLow,
                               const char *szText, int32_t fIgnoreCase)
{
	if (!pList || !szText || iLow < 0 || iHigh >= pList->cItems) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	if (iHigh == -1)
		return -1;
	while (iLow <= iHigh) {
		int32_t iMiddle = iLow + (iHigh - iLow) / 2;
		const char *szItem = ListItem(pList, iMiddle);
		int cmp = fIgnoreCase ? MOLBUnicodeUTF8StrCaseCmp(szText, szItem) : strcmp(szText, szItem);
		// A -2 from the case-insensitive compare ends the search and gives ~iLow, as for a missing
		// text.
		if (cmp == -2 && fIgnoreCase)
			break;
		if (cmp < 0)
			iHigh = iMiddle - 1;
		else if (cmp > 0)
			iLow = iMiddle + 1;
		else
			return iMiddle;
	}
	return ~iLow;
}
