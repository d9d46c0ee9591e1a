#include <stdlib.h>

#include "error_state.h"
#include "hash_private.h"

MOLBSZHASH *MOLBSzHashInsert(MOLBSZHASH *pHash, int32_t *piSlot, const char *szKey,
                             const char *szValue)
{
	MOLBSZHASH *pNew = MOLBSzHashGrow(pHash, static_cast<int64_t>(strlen(szKey)) + strlen(szValue) + 2);
	if (!pNew)
		return nullptr;
	int32_t slot = *piSlot;
	if (pNew != pHash || slot < 0)
		slot = MOLBSzHashFindSlot(pNew, szKey);
	if (slot < 0) {
		/* A small table whose only free bucket is the key's deleted home: a rebuild
		 * drops the deleted markers. */
		MOLBSZHASH *pRebuilt = MOLBSzHashResize(pNew, pNew->cBuckets, pNew->cbCapacity);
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
