/*
 * Index of an item byte-equal to szText, or -1.
 */
#include "list_private.h"

int32_t MOLBSzListFind(MOLBSZLIST *pList, const char *szText)
{
	return MOLBSzListSearch(pList, szText, false);
}
