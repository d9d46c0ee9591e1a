/*
 * Frees every node of a user-info list and its name, then nulls the caller's head; a NULL argument
 * is accepted.
 */
#include <stdlib.h>

#include "zepa_user.h"

extern "C" int32_t ZEPALocalUserInfoFree(ZEPALOCALUSERINFO **ppHead)
{
	if (ppHead == NULL)
		return 0;
	for (ZEPALOCALUSERINFO *pNode = *ppHead; pNode != NULL;) {
		ZEPALOCALUSERINFO *pNext = pNode->pNext;
		free(pNode->szName);
		free(pNode);
		pNode = pNext;
	}
	*ppHead = NULL;
	return 0;
}
