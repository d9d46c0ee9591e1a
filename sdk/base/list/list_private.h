/* Private helpers of the string list family. */
#ifndef MOLB_LIST_PRIVATE_H
#define MOLB_LIST_PRIVATE_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "molb_list.h"

inline char *ListAt(MOLBSZLIST *pList, int32_t off)
{
	return reinterpret_cast<char *>(pList) + off;
}

inline char *ListItem(MOLBSZLIST *pList, int32_t index)
{
	return ListAt(pList, pList->offItems[index]);
}

inline bool ListIsFiller(const MOLBSZLIST *pList, int32_t index)
{
	return pList->offItems[index] == pList->offEmpty;
}

/* Copies cb bytes (the NUL included) below the top and returns their offset; the
 * caller has made sure that cbFree covers them. */
inline int32_t ListStore(MOLBSZLIST *pList, const char *szText, int32_t cb)
{
	pList->offTop -= cb;
	memmove(ListAt(pList, pList->offTop), szText, cb);
	return pList->offTop;
}

/* A new compacted copy of the list in a block of cbNew bytes; the list itself is not
 * freed. NULL with MOLB_ERR_NO_MEMORY when it cannot be allocated. */
MOLBSZLIST *MOLBSzListRebuild(MOLBSZLIST *pList, int64_t cbNew);

/* The block to store need more bytes in: the list itself when its free space covers
 * them, else a copy doubled as often as needed. The old block is left to the caller to
 * free, so that a text inside it can still be copied. NULL with MOLB_ERR_NO_MEMORY when no block of
 * a 32-bit size could hold the need, or the allocation fails. */
MOLBSZLIST *MOLBSzListReserve(MOLBSZLIST *pList, int64_t need);

/* Stores cb bytes of text in the block for need more bytes (MOLBSzListReserve), their
 * space taken: the text's offset, with *ppNew the block; -1 with the code set. The text
 * may lie in the old block, which the caller frees only once it is copied (ListAdopt). */
inline int32_t ListReserveStore(MOLBSZLIST *pList, const char *szText, int32_t cb, int64_t need,
                                MOLBSZLIST **ppNew)
{
	MOLBSZLIST *pNew = MOLBSzListReserve(pList, need);
	if (!pNew)
		return -1;
	*ppNew = pNew;
	int32_t off = ListStore(pNew, szText, cb);
	pNew->cbFree -= static_cast<int32_t>(need);
	return off;
}

/* The list's block becomes pNew; the old one, when it is another, goes. */
inline void ListAdopt(MOLBSZLIST **ppList, MOLBSZLIST *pNew)
{
	if (pNew != *ppList) {
		free(*ppList);
		*ppList = pNew;
	}
}

/* String length with its NUL, or -1 with MOLB_ERR_NO_MEMORY when it would not fit any block. */
int64_t MOLBSzListTextSize(const char *szText);

/* Find and case find: the index of the first equal item, or -1. */
int32_t MOLBSzListSearch(MOLBSZLIST *pList, const char *szText, bool fIgnoreCase);

#endif
