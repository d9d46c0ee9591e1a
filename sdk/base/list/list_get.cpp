/*
 * The item at index, pointing into the block, or NULL when out of range.
 */
#include "error_state.h"
#include "list_private.h"

char *SzMOLBSzListGet(MOLBSZLIST *pList, int32_t index)
{
	if (!pList || index < 0 || index >= pList->cItems) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return nullptr;
	}
	return ListItem(pList, index);
}
