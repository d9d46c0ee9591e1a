/*
 * Frees every network set in the array, then the array; NULL or count ≤ 0 frees nothing.
 */
#include <stdlib.h>

#include "zepa_backup.h"

void ZEPANetBkpConfFreeAll(ZEPANETBKPCONF **ppConf, int32_t count)
{
	if (!ppConf || count <= 0)
		return;
	for (int32_t i = 0; i < count; i++) {
		ZEPANetBkpConfFree(ppConf[i]);
		ppConf[i] = NULL;
	}
	free(ppConf);
}
