#include <stdlib.h>

#include "hash_private.h"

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
