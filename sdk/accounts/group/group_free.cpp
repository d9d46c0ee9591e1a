/*
 * Releases a group record with one free; a null pointer is accepted, as free allows.
 */
#include <stdlib.h>

#include "zepa_group.h"

void ZEPAGroupFree(ZEPAGROUP *pGroup)
{
	free(pGroup);
}
