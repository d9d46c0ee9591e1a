/*
 * Sets one user by handing it to ZEPAUserSetMulti as a batch of one.
 */
#include "error_state.h"
#include "zepa_user.h"

int ZEPAUserSet(char *szOldName, ZEPAUSER *pUser)
{
	if (!pUser) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	return ZEPAUserSetMulti(&szOldName, &pUser, 1);
}
