/*
 * Replaces the list by a compacted copy twice its size; on failure the old list stays as it was.
 */
#include <stdlib.h>

#include "error_state.h"
#include "list_private.h"

MOLBSZLIST *MOLBSzListExpand(MOLBSZLIST *pList)
{
	if (!pList) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return nullptr;
	}
	MOLBSZLIST *pNew = MOLBSzListRebuild(pList, 2 * static_cast<int64_t>(pList->cbSize));
	if (!pNew)
		return nullptr;
	free(pList);
	return pNew;
}
