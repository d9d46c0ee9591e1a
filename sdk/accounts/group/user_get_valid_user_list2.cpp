/*
 * Splits a comma-separated text into a NULL-terminated array of items and normalises it through
 * UserGetValidUserList with the caller's open group and user indexes.
 */
#include <vector>

#include "error_state.h"
#include "molb_string.h"
#include "zepa_user_list.h"

int ZEPAUserGetValidUserList2(const char *szList, char **pszOut, int *pcbOut, ZEPAGROUPDB *pGroupDb,
                              ZEPAUSERDB *pUserDb)
{
	if (!szList || !pszOut || !pcbOut || !pUserDb) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	MOLBSZLIST *items = PslMOLBSzListAlloc(512);
	if (!items) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		return -1;
	}
	int rc = -1;
	// An empty text skips the split, so the array holds only its NULL and the result is empty.
	if (!szList[0] || MOLBStrSep(szList, ",", &items) >= 0) {
		std::vector<char *> names;
		for (int32_t i = 0; szList[0] && i < items->cItems; i++)
			names.push_back(SzMOLBSzListGet(items, i));
		names.push_back(nullptr);
		rc = UserGetValidUserList(names.data(), pszOut, pcbOut, pGroupDb, pUserDb);
	}
	// The array points into items, which is freed only after the call.
	MOLBSzListFree(items);
	return rc;
}
