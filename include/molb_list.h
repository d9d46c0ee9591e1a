/* String list of the base library: one heap block holding a header, an array of items
 * growing upward from it and copies of the strings growing downward from the block end. */
#ifndef MOLB_LIST_H
#define MOLB_LIST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MOLB_SZLIST_MIN_SIZE      512
#define MOLB_SZLIST_HEADER_SIZE   24

/* Values of sortMode; the caller sets the field, which does not sort the items. */
#define MOLB_SZLIST_UNSORTED      0
#define MOLB_SZLIST_SORTED        1  /* by strcmp */
#define MOLB_SZLIST_SORTED_NOCASE 16 /* by MOLBUnicodeUTF8StrCaseCmp */

/* Every position in the block is a 32-bit offset from its first byte, never a native
 * pointer: the block has the same layout on the 32-bit appliance and on a 64-bit build,
 * and a copy of it (a database record) is a valid list. Use the functions below to
 * reach the strings. */
typedef struct MOLBSZLIST {
	int32_t cbSize;     /* bytes of the whole block, at least 512 */
	int32_t cItems;     /* number of items */
	int32_t cbFree;     /* bytes between the end of the item array and offTop */
	int32_t sortMode;   /* MOLB_SZLIST_UNSORTED, _SORTED or _SORTED_NOCASE */
	int32_t offTop;     /* lowest byte in use of the string area (cbSize when none) */
	int32_t offEmpty;   /* the last byte, always NUL: the empty string of filler items */
	int32_t offItems[]; /* cItems offsets of the item strings */
} MOLBSZLIST;

MOLBSZLIST *PslMOLBSzListAlloc(int32_t cbSize);
void MOLBSzListFree(MOLBSZLIST *pList);
char *SzMOLBSzListGet(MOLBSZLIST *pList, int32_t index);

/* The adding operations may replace the block with a larger one: they take the list by
 * address and store the block to use through it. */
int32_t MOLBSzListInsert(MOLBSZLIST **ppList, int32_t index, const char *szText);
int32_t MOLBSzListPush(MOLBSZLIST **ppList, const char *szText);
int32_t MOLBSzListUnshift(MOLBSZLIST **ppList, const char *szText);
int32_t MOLBSzListSet(MOLBSZLIST **ppList, int32_t index, const char *szText);

/* A removed string stays in the block until it is cleared or expanded. */
char *SzMOLBSzListRemove(MOLBSZLIST *pList, int32_t index);
char *SzMOLBSzListShift(MOLBSZLIST *pList);
char *SzMOLBSzListPop(MOLBSZLIST *pList);
MOLBSZLIST *MOLBSzListClear(MOLBSZLIST *pList);

int32_t MOLBSzListFind(MOLBSZLIST *pList, const char *szText);
int32_t MOLBSzListCaseFind(MOLBSZLIST *pList, const char *szText);
MOLBSZLIST *MOLBSzListExpand(MOLBSZLIST *pList);
/* Index of an equal item among iLow..iHigh, or the one's complement of the insertion
 * point. */
int32_t MOLBSzListBinarySearch(MOLBSZLIST *pList, int32_t iHigh, int32_t iLow,
                               const char *szText, int32_t fIgnoreCase);

/* qsort comparators over an array of char* (each argument points to a char*). */
int MOLBSzListCompare(const void *ppszA, const void *ppszB);
int MOLBSzListCaseCompare(const void *ppszA, const void *ppszB);

#ifdef __cplusplus
}
#endif

#endif
