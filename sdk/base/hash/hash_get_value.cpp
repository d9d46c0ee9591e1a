/*
 * Value stored for the key inside the block; NULL if it is absent or either argument is NULL.
 */
#include "hash_private.h"

char *SzMOLBSzHashGetValue(MOLBSZHASH *pHash, const char *szKey)
{
	if (!pHash || !szKey)
		return nullptr;
	int32_t i = MOLBSzHashFind(pHash, szKey);
	return i < 0 ? nullptr : HashAt(pHash, pHash->buckets[i].offValue);
}
