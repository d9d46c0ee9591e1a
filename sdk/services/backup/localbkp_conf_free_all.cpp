/*
 * Frees every set in the array, then the array; NULL or count ≤ 0 frees nothing.
 */
#include <stdlib.h>

#include "zepa_backup.h"

void ZEPALocalBkpConfFreeAll(ZEPALOCALBKPCONF **ppConf, int32_t count)
{
	if (!ppConf || count <= 0)
		return;
	for (int32_t i = 0; i < count; i++) {
		ZEPALocalBkpConfFree(ppConf[i]);
		ppConf[i] = NULL;
	}
	free(ppConf);
}
