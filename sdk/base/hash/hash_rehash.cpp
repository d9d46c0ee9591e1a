/*
 * Copies each live pair (offKey nonzero) into pNew at the slot pNew's own probe finds; empty and
 * deleted buckets are skipped, and pOld is left untouched.
 */
#include "hash_private.h"

void MOLBSzHashRehash(MOLBSZHASH *pOld, MOLBSZHASH *pNew)
{
	for (int32_t i = 0; i < pOld->cBuckets; i++) {
		const MOLBSZHASHPAIR &pair = pOld->buckets[i];
		if (pair.offKey == 0)
			continue;
		const char *szKey = HashAt(pOld, pair.offKey);
		MOLBSzHashPutPair(pNew, MOLBSzHashFindSlot(pNew, szKey), szKey, HashAt(pOld, pair.offValue));
	}
}
