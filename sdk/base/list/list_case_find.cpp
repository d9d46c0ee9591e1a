/*
 * Index of an item equal to szText ignoring case, or -1.
 */
#include "list_private.h"

int32_t MOLBSzListCaseFind(MOLBSZLIST *pList, const char *szText)
{
	return MOLBSzListSearch(pList, szText, true);
}
