/*
 * Copies the key and then the value, each with its NUL, to offNext, points bucket i at both and
 * charges their bytes to cbFree; it checks for no room itself.
 */
#include "hash_private.h"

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
