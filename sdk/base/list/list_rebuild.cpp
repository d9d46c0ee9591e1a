/*
 * Builds a compacted copy of the list in a new block of cbNew bytes and leaves the old block
 * alone. Items keep their order and index: each live string is stored again downward from the new
 * top, and fillers point at the new empty string.
 */
#include <stdlib.h>

#include "error_state.h"
#include "fault_sim.h"
#include "list_private.h"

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
		// Every item, filler or not, costs its 4-byte offset.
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
