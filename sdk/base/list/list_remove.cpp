/*
 * Removes the item by shifting the later offsets down and returns its text; only its 4 offset
 * bytes go back to cbFree.
 */
#include "error_state.h"
#include "list_private.h"

char *SzMOLBSzListRemove(MOLBSZLIST *pList, int32_t index)
{
	if (!pList || index < 0 || index >= pList->cItems) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return nullptr;
	}
	char *szText = ListItem(pList, index);
	memmove(&pList->offItems[index], &pList->offItems[index + 1],
	        sizeof(int32_t) * (pList->cItems - index - 1));
	pList->cItems--;
	pList->cbFree += 4;
	return szText;
}
