/*
 * Comparator on pointers to item pointers, ordered by ListCaseCmp.
 */
#include "list_private.h"

int MOLBSzListCaseCompare(const void *ppszA, const void *ppszB)
{
	return ListCaseCmp(*static_cast<char *const *>(ppszA),
	                                 *static_cast<char *const *>(ppszB));
}
