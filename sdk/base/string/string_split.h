/* Private to the splitters of the string family. */
#ifndef MOLB_STRING_SPLIT_H
#define MOLB_STRING_SPLIT_H

#include <stdlib.h>
#include <string.h>

#include <memory>

#include "error_state.h"
#include "holders.h"
#include "molb_string.h"

using StrHeapCopy = molb::MallocPtr<char>;

/* A work copy of a text to be split onto the list: the text may lie inside the list,
 * which moves as it grows. Empty, with the code set, on a NULL argument (the list
 * included) or when memory is short. */
static inline StrHeapCopy StrCopyForList(const char *szText, MOLBSZLIST **ppList)
{
	if (!szText || !ppList || !*ppList) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return StrHeapCopy();
	}
	StrHeapCopy copy(strdup(szText));
	if (!copy)
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
	return copy;
}

/* Pushes every field that next (strsep or MOLBStrSepSkipEmpty) yields, in order;
 * the count pushed, or -1. */
static inline int32_t StrSplitOntoList(const char *szText, const char *szSeparators,
                                MOLBSZLIST **ppList, char *(*next)(char **, const char *))
{
	if (!szSeparators) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	StrHeapCopy copy = StrCopyForList(szText, ppList);
	if (!copy)
		return -1;
	int32_t count = 0;
	char *cursor = copy.get();
	while (char *field = next(&cursor, szSeparators)) {
		if (MOLBSzListPush(ppList, field) < 0)
			return -1;
		count++;
	}
	return count;
}

#endif
