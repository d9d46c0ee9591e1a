/*
 * Sets a key's value in a string hash whose block may move to a bigger one. SetValue probes for
 * the key's slot: a bucket already holding the key has its value replaced, and anything else takes
 * a new pair. Either helper may return a new block; SetValue frees the old one and stores the new
 * one in *ppHash only after the copying is done, and it returns the final slot or -1.
 */
#include <stdlib.h>

#include "error_state.h"
#include "hash_private.h"

static MOLBSZHASH *MOLBSzHashReplaceValue(MOLBSZHASH *pHash, int32_t *piSlot, const char *szValue)
{
	int32_t slot = *piSlot;
	char *szOld = HashAt(pHash, pHash->buckets[slot].offValue);
	size_t cb = strlen(szValue) + 1;
	if (cb <= strlen(szOld) + 1) {
		memmove(szOld, szValue, cb);
		return pHash;
	}
	MOLBSZHASH *pNew = MOLBSzHashGrow(pHash, cb);
	if (!pNew)
		return nullptr;
	if (pNew != pHash)
		slot = MOLBSzHashFind(pNew, HashAt(pHash, pHash->buckets[slot].offKey));
	memmove(HashAt(pNew, pNew->offNext), szValue, cb);
	pNew->buckets[slot].offValue = pNew->offNext;
	pNew->offNext += static_cast<int32_t>(cb);
	pNew->cbFree -= static_cast<int32_t>(cb);
	*piSlot = slot;
	return pNew;
}

static MOLBSZHASH *MOLBSzHashInsert(MOLBSZHASH *pHash, int32_t *piSlot, const char *szKey,
                                    const char *szValue)
{
	MOLBSZHASH *pNew = MOLBSzHashGrow(pHash, static_cast<int64_t>(strlen(szKey)) + strlen(szValue) + 2);
	if (!pNew)
		return nullptr;
	int32_t slot = *piSlot;
	// Growing rehashed the table, or the first probe found no free bucket, so the slot is searched
	// for again.
	if (pNew != pHash || slot < 0)
		slot = MOLBSzHashFindSlot(pNew, szKey);
	if (slot < 0) {
		/* A small table whose only free bucket is the key's deleted home: a rebuild
		 * drops the deleted markers. */
		MOLBSZHASH *pRebuilt = MOLBSzHashResize(pNew, pNew->cBuckets, pNew->cbCapacity);
		// pNew was a grown copy made here, so it goes now; the caller's block stays for SetValue
		// to free.
		if (pNew != pHash)
			free(pNew);
		if (!pRebuilt)
			return nullptr;
		pNew = pRebuilt;
		slot = MOLBSzHashFindSlot(pNew, szKey);
	}
	MOLBSzHashPutPair(pNew, slot, szKey, szValue);
	*piSlot = slot;
	return pNew;
}

int32_t MOLBSzHashSetValue(MOLBSZHASH **ppHash, const char *szKey, const char *szValue)
{
	if (!ppHash || !*ppHash || !szKey || !szValue)
		return -1;
	MOLBSZHASH *pHash = *ppHash;
	int32_t slot = MOLBSzHashFindSlot(pHash, szKey);
	MOLBSZHASH *pNew = slot >= 0 && HashHoldsKey(pHash, slot, szKey)
		? MOLBSzHashReplaceValue(pHash, &slot, szValue)
		: MOLBSzHashInsert(pHash, &slot, szKey, szValue);
	if (!pNew)
		return -1;
	/* Key or value may have pointed into the old block: it goes only now. */
	if (pNew != pHash) {
		free(pHash);
		*ppHash = pNew;
	}
	return slot;
}
