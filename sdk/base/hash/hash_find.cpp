/*
 * Probes linearly from the key's home bucket, stopping at an empty bucket and passing deleted
 * ones; gives -1 after a full circle.
 */
#include "hash_private.h"

int32_t MOLBSzHashFind(MOLBSZHASH *pHash, const char *szKey)
{
	int32_t h = MOLBSzHashKey(szKey, pHash->cBuckets);
	if (h < 0)
		return -1;
	int32_t i = h;
	do {
		if (HashIsEmpty(pHash, i))
			return -1;
		if (HashHoldsKey(pHash, i, szKey))
			return i;
		i = (i + 1) % pHash->cBuckets;
	} while (i != h);
	return -1;
}
