/* String hash of the base library: one heap block holding a header, a table of buckets
 * with linear probing and a string area with the copies of every key and value. */
#ifndef MOLB_HASH_H
#define MOLB_HASH_H

#include <stdint.h>
#include <stdio.h>

#include "molb_list.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MOLB_SZHASH_BUCKETS       31
#define MOLB_SZHASH_MIN_CAPACITY  512
#define MOLB_SZHASH_HEADER_SIZE   20

/* Key and value as 32-bit offsets from the block start, 0 standing for none: empty
 * when both are 0, a deleted marker when only the value is set. */
typedef struct MOLBSZHASHPAIR {
	int32_t offKey;
	int32_t offValue;
} MOLBSZHASHPAIR;

/* Positions are offsets, never native pointers, as in the string list: the block
 * (20 + 8 x cBuckets + cbCapacity bytes) has one layout on every build and can be
 * copied whole. Reach the strings through the functions below. */
typedef struct MOLBSZHASH {
	int32_t cbCapacity;        /* bytes of the string area */
	int32_t cbFree;            /* bytes of the string area not yet used */
	int32_t cBuckets;
	int32_t cKeys;
	int32_t offNext;           /* next free byte of the string area */
	MOLBSZHASHPAIR buckets[];  /* cBuckets pairs, then the string area */
} MOLBSZHASH;

MOLBSZHASH *MOLBSzHashAlloc(int32_t cbCapacity);
MOLBSZHASH *MOLBSzHashAllocator(int32_t cBuckets, int32_t cbCapacity);
void MOLBSzHashFree(MOLBSZHASH *pHash);
char *SzMOLBSzHashGetValue(MOLBSZHASH *pHash, const char *szKey);
/* The bucket index of the key, or -1. The block may be rebuilt at a new address, which
 * is stored through ppHash; strings taken from the old block are then gone. */
int32_t MOLBSzHashSetValue(MOLBSZHASH **ppHash, const char *szKey, const char *szValue);
/* The removed value stays readable until the block is cleared or rebuilt. */
char *SzMOLBSzHashRemove(MOLBSZHASH *pHash, const char *szKey);
void MOLBSzHashClear(MOLBSZHASH *pHash);
/* Number of keys, each pushed in bucket order onto *ppList when ppList is not NULL. */
int32_t MOLBSzHashEnumKey(MOLBSZHASH *pHash, MOLBSZLIST **ppList);
/* Writes "[section]\n" when a name is given, then every pair in bucket order in the
 * pair format (NULL: "%s=%s\n"); neither flushes nor closes the stream. */
int32_t MOLBSzHashToFile(FILE *stream, const char *szSection, MOLBSZHASH *pHash,
                         const char *szPairFormat);
/* 1 when the format writes a key, '=', a value and a line end, and nothing else that
 * would read an argument; NULL is acceptable. */
int32_t MOLBFileCheckPairFormat(const char *szPairFormat);

#ifdef __cplusplus
}
#endif

#endif
