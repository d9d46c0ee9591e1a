/* Private operations of the string hash family. */
#ifndef MOLB_HASH_PRIVATE_H
#define MOLB_HASH_PRIVATE_H

#include <stdint.h>
#include <string.h>

#include "molb_hash.h"

inline char *HashAt(MOLBSZHASH *pHash, int32_t off)
{
	return reinterpret_cast<char *>(pHash) + off;
}

inline bool HashIsEmpty(const MOLBSZHASH *pHash, int32_t i)
{
	return pHash->buckets[i].offKey == 0 && pHash->buckets[i].offValue == 0;
}

inline bool HashHoldsKey(MOLBSZHASH *pHash, int32_t i, const char *szKey)
{
	int32_t off = pHash->buckets[i].offKey;
	return off != 0 && strcmp(HashAt(pHash, off), szKey) == 0;
}

inline int32_t HashStringArea(int64_t cBuckets)
{
	return static_cast<int32_t>(MOLB_SZHASH_HEADER_SIZE + 8 * cBuckets);
}

/* Bucket holding the key, or -1. */
int32_t MOLBSzHashFind(MOLBSZHASH *pHash, const char *szKey);
/* Bucket to store the key in: its own, or a free one; -1 when there is none. */
int32_t MOLBSzHashFindSlot(MOLBSZHASH *pHash, const char *szKey);

/* The rebuilding operations return the block to go on with: the hash itself, or a new
 * block. An old block is never freed here: the caller frees it once the key and value
 * it was given, which may lie inside it, are copied. NULL with MOLB_ERR_NO_MEMORY on failure. */
MOLBSZHASH *MOLBSzHashGrow(MOLBSZHASH *pHash, int64_t need);
MOLBSZHASH *MOLBSzHashResize(MOLBSZHASH *pHash, int64_t cBuckets, int64_t cbCapacity);
/* Copies key and value to the string area and fills bucket i; the caller has made sure
 * that the space is there. */
void MOLBSzHashPutPair(MOLBSZHASH *pHash, int32_t i, const char *szKey, const char *szValue);

#endif
