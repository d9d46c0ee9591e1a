/*
 * Removes and returns the last item; on an empty list the index -1 is refused.
 */
#include "list_private.h"

char *SzMOLBSzListPop(MOLBSZLIST *pList)
{
	return SzMOLBSzListRemove(pList, pList ? pList->cItems - 1 : 0);
}
