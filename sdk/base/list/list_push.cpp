/*
 * Appends szText at index cItems, or at its sorted place in a sorted list.
 */
#include "error_state.h"
#include "list_private.h"

int32_t MOLBSzListPush(MOLBSZLIST **ppList, const char *szText)
{
	if (!ppList || !*ppList) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	return MOLBSzListInsert(ppList, (*ppList)->cItems, szText);
}
