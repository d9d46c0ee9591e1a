/*
 * Frees every node by following pNext; null does nothing.
 */
#include <stdlib.h>

#include "zepa_raid.h"

void ZEPARaidDiskListFree(ZEPARAIDDISK *pList)
{
	while (pList) {
		ZEPARAIDDISK *next = pList->pNext;
		free(pList);
		pList = next;
	}
}
