/*
 * Splits a text at any separator onto the list and keeps empty fields, so "a,,b" pushes three.
 */
#include <string.h>

#include "molb_string.h"
#include "string_split.h"

int32_t MOLBStrSep(const char *szText, const char *szSeparators, MOLBSZLIST **ppList)
{
	return StrSplitOntoList(szText, szSeparators, ppList, strsep);
}
