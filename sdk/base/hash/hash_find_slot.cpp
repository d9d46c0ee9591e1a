#include "hash_private.h"

int32_t MOLBSzHashFindSlot(MOLBSZHASH *pHash, const char *szKey)
{
	int32_t h = MOLBSzHashKey(szKey, pHash->cBuckets);
	if (h < 0)
		return -1;
	if (HashIsEmpty(pHash, h) || HashHoldsKey(pHash, h, szKey))
		return h;
	/* A deleted home bucket is passed over; the first free bucket after it is taken. */
	int32_t remembered = -1;
	for (int32_t i = (h + 1) % pHash->cBuckets; i != h; i = (i + 1) % pHash->cBuckets) {
		if (pHash->buckets[i].offKey == 0) {
			if (remembered < 0)
				remembered = i;
			if (pHash->buckets[i].offValue == 0)
				return remembered;
		} else if (HashHoldsKey(pHash, i, szKey)) {
			return i;
		}
	}
	return remembered;
}
