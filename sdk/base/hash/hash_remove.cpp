#include "hash_private.h"

char *SzMOLBSzHashRemove(MOLBSZHASH *pHash, const char *szKey)
{
	if (!pHash || !szKey)
		return nullptr;
	int32_t i = MOLBSzHashFind(pHash, szKey);
	if (i < 0)
		return nullptr;
	/* The value stays as a deleted marker, so that probing goes on past it. */
	pHash->buckets[i].offKey = 0;
	pHash->cKeys--;
	return HashAt(pHash, pHash->buckets[i].offValue);
}
