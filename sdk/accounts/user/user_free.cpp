/*
 * Releases the record with free() and always returns 0.
 */
#include <stdlib.h>

#include "zepa_user.h"

extern "C" int32_t ZEPAUserFree(ZEPAUSER *pUser)
{
	free(pUser);
	return 0;
}
