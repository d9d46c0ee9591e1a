/*
 * Releases blocks from the share routines, both unpacked shares and packed values, with free.
 */
#include <stdlib.h>

#include "zepa_share.h"

void ZEPAShareFree(void *pBlock)
{
	free(pBlock);
}
