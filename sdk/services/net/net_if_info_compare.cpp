/*
 * qsort comparator that orders interface entries by name in strcmp byte order.
 */
#include <string.h>

#include "zepa_net.h"

int NetIfInfoCompare(const void *pA, const void *pB)
{
	return strcmp(static_cast<const ZEPANETIFINFO *>(pA)->szIfName,
	              static_cast<const ZEPANETIFINFO *>(pB)->szIfName);
}
