/*
 * Splits onto the list like MOLBStrSep but drops empty fields, so "a,,b" pushes two.
 */
#include "molb_string.h"
#include "string_split.h"

int32_t MOLBStrTok(const char *szText, const char *szSeparators, MOLBSZLIST **ppList)
{
	return StrSplitOntoList(szText, szSeparators, ppList, MOLBStrSepSkipEmpty);
}
