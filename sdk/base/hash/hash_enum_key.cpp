/*
 * Counts the keys, pushing each to *ppList when it is given; -1 for a NULL hash or a failed push.
 */
#include "hash_private.h"

int32_t MOLBSzHashEnumKey(MOLBSZHASH *pHash, MOLBSZLIST **ppList)
{
	if (!pHash)
		return -1;
	int32_t count = 0;
	for (int32_t i = 0; i < pHash->cBuckets && count < pHash->cKeys; i++) {
		int32_t off = pHash->buckets[i].offKey;
		if (off == 0)
			continue;
		if (ppList && MOLBSzListPush(ppList, HashAt(pHash, off)) < 0)
			return -1;
		count++;
	}
	return count;
}
