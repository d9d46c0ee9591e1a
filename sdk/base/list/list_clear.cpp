#include "list_private.h"

// Empties the list in place; the block keeps its size and its filler string.
MOLBSZLIST *MOLBSzListClear(MOLBSZLIST *pList)
{
	if (!pList)
		return nullptr;
	pList->cItems = 0;
	pList->offTop = pList->cbSize;
	pList->cbFree = pList->cbSize - MOLB_SZLIST_HEADER_SIZE;
	return pList;
}
