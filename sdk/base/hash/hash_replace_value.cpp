/*
 * Replaces the value at *piSlot: in place when it fits the old value's bytes, else appended to a
 * grown block, with the slot there written back.
 */
#include "hash_private.h"

MOLBSZHASH *MOLBSzHashReplaceValue(MOLBSZHASH *pHash, int32_t *piSlot, const char *szValue)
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
