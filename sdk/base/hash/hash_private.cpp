#include <algorithm>

#include "error_state.h"
#include "hash_private.h"

/* Home bucket of a key: the sum of its bytes read as little-endian 32-bit words, modulo
 * the bucket count; -1 for a NULL key or no buckets. */
static int32_t MOLBSzHashKey(const char *szKey, int32_t cBuckets)
{
	if (!szKey || cBuckets <= 0)
		return -1;
	uint32_t sum = 0;
	const auto *p = reinterpret_cast<const unsigned char *>(szKey);
	/* Little-endian words, the last one padded with zero bytes, whatever the host. */
	for (uint32_t shift = 0; *p; p++, shift = (shift + 8) % 32)
		sum += static_cast<uint32_t>(*p) << shift;
	return static_cast<int32_t>(sum % static_cast<uint32_t>(cBuckets));
}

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

void MOLBSzHashPutPair(MOLBSZHASH *pHash, int32_t i, const char *szKey, const char *szValue)
{
	int32_t cbKey = static_cast<int32_t>(strlen(szKey) + 1);
	int32_t cbValue = static_cast<int32_t>(strlen(szValue) + 1);
	int32_t off = pHash->offNext;
	memmove(HashAt(pHash, off), szKey, cbKey);
	memmove(HashAt(pHash, off + cbKey), szValue, cbValue);
	pHash->buckets[i].offKey = off;
	pHash->buckets[i].offValue = off + cbKey;
	pHash->offNext += cbKey + cbValue;
	pHash->cbFree -= cbKey + cbValue;
	pHash->cKeys++;
}

static void MOLBSzHashRehash(MOLBSZHASH *pOld, MOLBSZHASH *pNew)
{
	for (int32_t i = 0; i < pOld->cBuckets; i++) {
		const MOLBSZHASHPAIR &pair = pOld->buckets[i];
		if (pair.offKey == 0)
			continue;
		const char *szKey = HashAt(pOld, pair.offKey);
		MOLBSzHashPutPair(pNew, MOLBSzHashFindSlot(pNew, szKey), szKey, HashAt(pOld, pair.offValue));
	}
}

// Its errors keep naming the file it was known by.
#pragma push_macro("MOLB_SOURCE")
#undef MOLB_SOURCE
#define MOLB_SOURCE "hash_resize"

MOLBSZHASH *MOLBSzHashResize(MOLBSZHASH *pHash, int64_t cBuckets, int64_t cbCapacity)
{
	if (MOLB_SZHASH_HEADER_SIZE + 8 * cBuckets + cbCapacity > INT32_MAX) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		return nullptr;
	}
	MOLBSZHASH *pNew = MOLBSzHashAllocator(static_cast<int32_t>(cBuckets),
	                                       static_cast<int32_t>(cbCapacity));
	if (pNew)
		MOLBSzHashRehash(pHash, pNew);
	return pNew;
}

#pragma pop_macro("MOLB_SOURCE")

MOLBSZHASH *MOLBSzHashGrow(MOLBSZHASH *pHash, int64_t need)
{
	int64_t cBuckets = pHash->cBuckets;
	int64_t cKeys = pHash->cKeys;
	/* Single precision, as the appliance computes it: the bucket order depends on it. */
	float ratio = static_cast<float>(cBuckets - cKeys) / static_cast<float>(cBuckets);
	int64_t cNewBuckets = cBuckets;
	if (ratio < 0.25f)
		cNewBuckets = std::max(4 * cBuckets - 5, cBuckets + 1); /* a 1-bucket table must not shrink */
	int64_t cbCapacity = pHash->cbCapacity;
	if (pHash->cbFree > need) {
		if (cNewBuckets == cBuckets)
			return pHash;
	} else if (cKeys == 0) {
		cbCapacity += cBuckets * need + need;
	} else {
		auto average = static_cast<int64_t>(static_cast<float>(cbCapacity) / static_cast<float>(cKeys));
		cbCapacity += (cBuckets - cKeys) * average + need;
	}
	return MOLBSzHashResize(pHash, cNewBuckets, cbCapacity);
}
