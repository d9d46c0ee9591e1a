/*
 * Frees the hash, which is a single block; free ignores NULL.
 */
#include <stdlib.h>

#include "hash_private.h"

void MOLBSzHashFree(MOLBSZHASH *pHash)
{
	free(pHash);
}
