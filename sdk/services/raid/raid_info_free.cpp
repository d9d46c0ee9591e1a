/*
 * Frees an info with its whole disk list; null is ignored.
 */
#include <stdlib.h>

#include "zepa_raid.h"

void ZEPARaidInfoFree(ZEPARAIDINFO *pInfo)
{
	if (!pInfo)
		return;
	ZEPARaidDiskListFree(pInfo->pDiskList);
	free(pInfo);
}
