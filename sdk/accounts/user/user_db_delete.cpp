#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "account_txn.h"
#include "error_state.h"
#include "user_private.h"

int ZEPAUserDBDelete(ZEPAUSERDB *pDb, const char *szKey)
{
	if (!pDb || !szKey || !pDb->pPWDName || !pDb->pPWDUID || !pDb->pPWDSMB ||
	    !pDb->pPWDZepaser || !pDb->pPWDShadow) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	unsigned limit = ZEPAUserIsGuestSupported() == 1 ? 1025 : 1024;
	if (strchr(szKey, '\\')) {
		MOLB_SET_ERROR(MOLB_ERR_USER_NAME);
		return -1;
	}
	int cbKey = static_cast<int>(strlen(szKey)) + 1;
	void *data = nullptr;
	int cbData = 0;
	if (ZEPABDbGet(pDb->pPWDName, szKey, cbKey, &data, &cbData) < 0) {
		if (MOLBErrorGet() == MOLB_ERR_NOT_FOUND)
			MOLB_SET_ERROR(MOLB_ERR_USER_NOT_FOUND);
		return -1;
	}
	std::string line(UserRecordText(data, cbData));
	ZEPABDbFree(data);
	// the uid the build indexed the line under, whatever its field count
	std::string_view fields[7];
	if (!UserPasswdFields(line, fields)) {
		MOLB_SET_ERROR(MOLB_ERR_MALFORMED);
		return -1;
	}
	int uid = UserAtoi(fields[2]);
	if (static_cast<unsigned>(uid) <= limit) {
		MOLB_SET_ERROR(MOLB_ERR_USER_PROTECTED);
		return -1;
	}

	// only this user's own uid record goes: others sharing the uid keep theirs
	char uidKey[16];
	snprintf(uidKey, sizeof uidKey, "%06d", uid);
	// the handle's first write begins its change: its dump ends it, a close takes it back
	if (zepa_accounts::AccountHandleChangeBegin(pDb) < 0)
		return -1;
	if (BDbDeletePair(pDb->pPWDUID, uidKey, static_cast<int>(strlen(uidKey)) + 1, szKey, cbKey) <
	        0 &&
	    MOLBErrorGet() != MOLB_ERR_NOT_FOUND)
		return -1;
	ZEPABDB *files[] = {pDb->pPWDName, pDb->pPWDSMB, pDb->pPWDZepaser, pDb->pPWDShadow};
	for (ZEPABDB *db : files) {
		if (ZEPABDbDelete(db, szKey, cbKey) < 0 && MOLBErrorGet() != MOLB_ERR_NOT_FOUND)
			return -1;
	}
	return 0;
}
