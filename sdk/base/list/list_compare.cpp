/*
 * Comparator on pointers to item pointers, ordered bytewise by strcmp.
 */
#include "list_private.h"

int MOLBSzListCompare(const void *ppszA, const void *ppszB)
{
	return strcmp(*static_cast<char *const *>(ppszA), *static_cast<char *const *>(ppszB));
}
