/*
 * Adds a new user to the user index. The name is upper-cased into the lookup key and refused if
 * the conversion fails, the key is empty or the key already exists. A gid of -1 becomes 100, and a
 * uid of -1 takes ZEPAUserGetFreeUid's answer. Only a uid chosen here is recorded in the
 * #CURRENT_UID entry of pDb->pPWDUID, and only after the user itself is stored.
 */
#include <string.h>
#include <syslog.h>

#include "error_state.h"
#include "molb_unicode.h"
#include "user_private.h"
#include "user_set_private.h"

int UserSetNew(ZEPAUSERDB *pDb, ZEPAUSER *pUser)
{
	char szKey[ZEPA_USER_KEY_SIZE];
	if (MOLBUnicodeUTF8StrUpper(pUser->szName, szKey, sizeof szKey) < 0 || szKey[0] == '\0') {
		syslog(LOG_NOTICE, "%s:%d pUser->szName[%s] is BAD.", MOLB_SOURCE, __LINE__, pUser->szName);
		// An error code the conversion already set is kept; otherwise the cause is recorded as a
		// bad parameter.
		if (MOLBErrorGet() == 0)
			MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	if (ZEPAUserDBCheckExists(pDb, szKey, static_cast<int>(strlen(szKey)), nullptr, 0) == 1) {
		return MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_USER_EXISTS, "%s:%d pUser->szName[%s] is EXIST.",
		                      pUser->szName);
	}
	if (pUser->gid == -1)
		pUser->gid = 100;
	// Taken before uid is overwritten, because it alone decides whether the counter entry is
	// rewritten below.
	const bool chosen = pUser->uid == -1;
	if (chosen) {
		int uid = ZEPAUserGetFreeUid(pDb);
		if (uid < 0) {
			syslog(LOG_ERR, "%s:%d ZEPAUserGetFreeUid failed. ZepaErr=[0x%04X]", MOLB_SOURCE,
			       __LINE__, MOLBErrorGet());
			return -1;
		}
		pUser->uid = uid;
	}
	if (ZEPAUserDBSet(pDb, nullptr, 0, pUser) < 0)
		return -1;
	if (!chosen)
		return 0;
	/* the user is stored already: a counter left half-written makes the index stale */
	if (ZEPABDbDelete(pDb->pPWDUID, "#CURRENT_UID", 12) < 0) {
		MOLB_SET_ERROR(MOLB_ERR_DB_DELETE);
		UserDBMarkStale(pDb);
		return -1;
	}
	int32_t uid = pUser->uid;
	// The counter is written as a 4-byte int32_t copy of the stored uid.
	if (ZEPABDbSet(pDb->pPWDUID, "#CURRENT_UID", 12, &uid, sizeof uid) < 0) {
		MOLB_SET_ERROR(MOLB_ERR_DB_WRITE);
		UserDBMarkStale(pDb);
		return -1;
	}
	return 0;
}
