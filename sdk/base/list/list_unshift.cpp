/*
 * Inserts szText at index 0, or at its sorted place when sorted.
 */
#include "list_private.h"

int32_t MOLBSzListUnshift(MOLBSZLIST **ppList, const char *szText)
{
	return MOLBSzListInsert(ppList, 0, szText);
}
