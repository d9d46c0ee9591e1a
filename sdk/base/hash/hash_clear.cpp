/*
 * Empties the hash in place and keeps its block; a NULL hash is ignored.
 */
#include "hash_private.h"

void MOLBSzHashClear(MOLBSZHASH *pHash)
{
	if (!pHash)
		return;
	for (int32_t i = 0; i < pHash->cBuckets; i++)
		pHash->buckets[i].offKey = 0;
	pHash->cKeys = 0;
	pHash->cbFree = pHash->cbCapacity;
	pHash->offNext = HashStringArea(pHash->cBuckets);
}
