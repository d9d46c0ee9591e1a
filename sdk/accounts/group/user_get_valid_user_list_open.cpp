/*
 * Opens the user index for one call of UserGetValidUserList with no group index, so any "@" item
 * fails; the index is closed again on every path.
 */
#include "error_state.h"
#include "zepa_user_list.h"

int ZEPAUserGetValidUserList(char **ppszNames, char **pszOut, int *pcbOut)
{
	if (!ppszNames) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	ZEPAUSERDB *pUserDb = ZEPAUserDBOpen();
	if (!pUserDb) {
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return -1;
	}
	int rc = UserGetValidUserList(ppszNames, pszOut, pcbOut, nullptr, pUserDb);
	ZEPAUserDBClose(pUserDb);
	return rc < 0 ? -1 : 0;
}
