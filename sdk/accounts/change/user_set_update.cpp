/*
 * Stores a changed user, possibly renamed, over the record its old name keys. While the call runs,
 * szHome points at a path under ZEPA_USER_HOME_BASE built from the new name. Undo puts the
 * caller's pointer back on every return and removes the map entry unless the store succeeded.
 * *ppMap collects each old key with its new name, so the same old user changed twice is refused.
 */
#include <stdio.h>
#include <string.h>
#include <syslog.h>

#include "error_state.h"
#include "molb_unicode.h"
#include "user_set_private.h"
#include "zepa_user.h"

namespace {

/* The home and the map entry are the caller's again whatever the outcome. */
struct Undo {
	ZEPAUSER *user;
	char *home;
	MOLBSZHASH *map = nullptr;
	char key[ZEPA_USER_KEY_SIZE];
	bool done = false;
	// Runs on every return path, so the caller's szHome never keeps pointing at this function's
	// stack buffer.
	~Undo()
	{
		user->szHome = home;
		if (!done && map)
			SzMOLBSzHashRemove(map, key);
	}
};

} // namespace

int UserSetUpdate(ZEPAUSERDB *pDb, MOLBSZHASH **ppMap, const char *szOldName, ZEPAUSER *pUser,
                  char *szStoredOld)
{
	char szHome[524];
	snprintf(szHome, sizeof szHome, "%s/%s", ZEPA_USER_HOME_BASE, pUser->szName);
	Undo undo{pUser, pUser->szHome, nullptr, "", false};
	pUser->szHome = szHome;

	char szKey[ZEPA_USER_KEY_SIZE];
	if (MOLBUnicodeUTF8StrUpper(pUser->szName, szKey, sizeof szKey) < 0 || szKey[0] == '\0') {
		syslog(LOG_NOTICE, "%s:%d pUser->szName[%s] is BAD.", MOLB_SOURCE, __LINE__, pUser->szName);
		if (MOLBErrorGet() == 0)
			MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	const bool newExists =
		ZEPAUserDBCheckExists(pDb, szKey, static_cast<int>(strlen(szKey)), nullptr, 0) == 1;
	// A change of case only must find the user; a real rename must not land on a name already
	// taken.
	if (MOLBUnicodeUTF8StrCaseCmp(szOldName, pUser->szName) == 0) {
		if (!newExists) {
			return MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_USER_NOT_FOUND,
			                      "%s:%d szOldName=[%s] is NOT EXIST.", szOldName);
		}
	} else if (newExists) {
		return MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_USER_EXISTS, "%s:%d pUser->szName[%s] is EXIST.",
		                      pUser->szName);
	}
	char szOldKey[ZEPA_USER_KEY_SIZE];
	if (MOLBUnicodeUTF8StrUpper(szOldName, szOldKey, sizeof szOldKey) < 0 || szOldKey[0] == '\0') {
		syslog(LOG_ERR, "%s:%d MOLBUnicodeUTF8StrUpper [%s] failed.", MOLB_SOURCE, __LINE__,
		       szOldName);
		if (MOLBErrorGet() == 0)
			MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	// An old key already mapped means this user appears twice among the changes.
	if (SzMOLBSzHashGetValue(*ppMap, szOldKey)) {
		return MOLB_LOG_ERROR(LOG_NOTICE, MOLB_ERR_BAD_PARAM, "%s:%d Duplicated key:[%s]",
		                      szOldKey);
	}
	const int cchOldKey = static_cast<int>(strlen(szOldKey));
	// Besides the check, this copies the old name as the index spells it into szStoredOld.
	if (ZEPAUserDBCheckExists(pDb, szOldKey, cchOldKey, szStoredOld, kStoredNameSize) != 1) {
		return MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_USER_NOT_FOUND,
		                      "%s:%d szOldName=[%s] is NOT EXIST.", szOldName);
	}
	if (MOLBSzHashSetValue(ppMap, szOldKey, pUser->szName) < 0) {
		syslog(LOG_ERR, "%s:%d HashSetValue failed.", MOLB_SOURCE, __LINE__);
		return -1;
	}
	// From here on a failure takes the new map entry back; earlier returns never touched the map.
	undo.map = *ppMap;
	memcpy(undo.key, szOldKey, sizeof undo.key);
	if (pUser->gid == -1)
		pUser->gid = 100;
	// A uid of -1 keeps the uid of the stored user.
	if (pUser->uid == -1) {
		ZEPAUSER *stored = nullptr;
		if (ZEPAUserDBGet(pDb, szOldKey, &stored) < 0) {
			syslog(LOG_ERR, "%s:%d ZEPAUserDBGet failed. ZepaErr=[0x%04X]", MOLB_SOURCE, __LINE__,
			       MOLBErrorGet());
			return -1;
		}
		pUser->uid = stored->uid;
		ZEPAUserFree(stored);
	}
	if (ZEPAUserDBSet(pDb, szOldKey, cchOldKey, pUser) < 0)
		return -1;
	// Success: the map entry stays for the caller.
	undo.done = true;
	return 0;
}
