/*
 * Makes an empty list in one block of at least MOLB_SZLIST_MIN_SIZE bytes: strings are stored
 * downward from the top, and the last byte holds the empty string that filler items point at.
 */
#include <stdlib.h>

#include "error_state.h"
#include "fault_sim.h"
#include "list_private.h"

MOLBSZLIST *PslMOLBSzListAlloc(int32_t cbSize)
{
	if (cbSize < MOLB_SZLIST_MIN_SIZE)
		cbSize = MOLB_SZLIST_MIN_SIZE;
	auto *pList = static_cast<MOLBSZLIST *>(MOLB_FAULT(MOLB_FAULT_ALLOC) ? nullptr : malloc(cbSize));
	if (!pList) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		return nullptr;
	}
	pList->cbSize = cbSize;
	pList->cItems = 0;
	pList->cbFree = cbSize - MOLB_SZLIST_HEADER_SIZE;
	pList->sortMode = MOLB_SZLIST_UNSORTED;
	pList->offTop = cbSize;
	pList->offEmpty = cbSize - 1;
	*ListAt(pList, pList->offEmpty) = '\0';
	return pList;
}
