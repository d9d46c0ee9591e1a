/*
 * Comparator on pointers to item pointers, ordered by the UTF-8 case-insensitive compare.
 */
#include "list_private.h"
#include "molb_unicode.h"

int MOLBSzListCaseCompare(const void *ppszA, const void *ppszB)
{
	return MOLBUnicodeUTF8StrCaseCmp(*static_cast<char *const *>(ppszA),
	                                 *static_cast<char *const *>(ppszB));
}
