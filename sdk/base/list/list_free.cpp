/*
 * Frees the whole list, strings included, since they share one block.
 */
#include <stdlib.h>

#include "list_private.h"

void MOLBSzListFree(MOLBSZLIST *pList)
{
	free(pList);
}
