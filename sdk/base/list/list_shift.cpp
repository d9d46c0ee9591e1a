/*
 * Removes and returns the first item; NULL on an empty list.
 */
#include "list_private.h"

char *SzMOLBSzListShift(MOLBSZLIST *pList)
{
	return SzMOLBSzListRemove(pList, 0);
}
