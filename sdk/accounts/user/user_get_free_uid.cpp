/*
 * Finds a free uid by probing the uid index with six-digit zero-padded keys. The search starts
 * after the stored current uid or, when that meta key is absent, after the value of the last key,
 * and wraps from ZEPA_USER_UID_MAX to ZEPA_USER_UID_MIN. The first key not found is returned; a
 * full cycle gives MOLB_ERR_NO_FREE_UID.
 */
#include <stdio.h>
#include <string.h>

#include "error_state.h"
#include "user_private.h"

int ZEPAUserGetFreeUid(ZEPAUSERDB *pDb)
{
	if (!pDb || !pDb->pPWDUID) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	ZEPABDB *db = pDb->pPWDUID;
	int32_t current = 0;
	int start;
	if (BDbMetaIntGet(db, ZEPABDB_KEY_CURRENT_UID, ZEPABDB_KEY_CURRENT_UID_LEN, &current) == 0) {
		start = current < ZEPA_USER_UID_MAX ? current + 1 : ZEPA_USER_UID_MIN;
	} else if (MOLBErrorGet() == MOLB_ERR_NOT_FOUND) {
		void *key = nullptr, *data = nullptr;
		int cbKey = 0, cbData = 0;
		ZEPABDbCursorSetType(db, BDB_CURSOR_LAST);
		int rc = ZEPABDbCursorGet(db, 1, &key, &cbKey, &data, &cbData);
		int highest = rc == 0 ? UserAtoi(UserRecordText(key, cbKey)) : 0;
		ZEPABDbFree(key);
		ZEPABDbFree(data);
		if (rc < 0)
			return -1;
		start = highest < ZEPA_USER_UID_MAX ? highest + 1 : ZEPA_USER_UID_MIN;
	} else {
		MOLB_SET_ERROR(MOLB_ERR_DB_READ);
		return -1;
	}
	// Any start outside MIN+1 to MAX restarts at MIN, which keeps the probe inside the uid range.
	if (start < ZEPA_USER_UID_MIN + 1 || start > ZEPA_USER_UID_MAX)
		start = ZEPA_USER_UID_MIN;

	int uid = start;
	do {
		char uidKey[16];
		snprintf(uidKey, sizeof uidKey, "%06d", uid);
		void *data = nullptr;
		int cbData = 0;
		// The key length counts its NUL; for example "001030" takes 7 bytes.
		int rc = ZEPABDbGet(db, uidKey, static_cast<int>(strlen(uidKey)) + 1, &data, &cbData);
		ZEPABDbFree(data);
		if (rc < 0) {
			if (MOLBErrorGet() == MOLB_ERR_NOT_FOUND)
				return uid;
			return -1;
		}
		uid = uid < ZEPA_USER_UID_MAX ? uid + 1 : ZEPA_USER_UID_MIN;
	} while (uid != start);
	MOLB_SET_ERROR(MOLB_ERR_NO_FREE_UID);
	return -1;
}
