/*
 * Releases buffers the get and copy-out calls hand to the caller.
 */
#include <stdlib.h>

#include "bdb_private.h"

void ZEPABDbFree(void *pData)
{
	free(pData);
}
