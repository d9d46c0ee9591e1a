#include <stdio.h>

#include "error_state.h"
#include "user_db_files.h"
#include "zepa_user.h"

using namespace zepa_user;

extern "C" int32_t ZEPAUserGetByUid(int32_t uid, ZEPAUSER **ppUser)
{
	if (ppUser == NULL) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	/* A uid that does not print in six digits has no key of its own: cut to fit, it
	 * would name another user. */
	char key[7];
	if (snprintf(key, sizeof key, "%06d", uid) != 6) {
		MOLB_SET_ERROR(MOLB_ERR_USER_NOT_FOUND);
		return -1;
	}
	ReadFrame frame;
	if (frame.Open(kReadUid | kReadName | kReadShadow | kReadMisc) != 0)
		return -1;
	ZEPAUSER *pUser = NULL;
	Record name;
	int32_t rc = Get(frame.Db()->pPWDUID, key, sizeof key, name);
	if (rc != 0) {
		MOLB_SET_ERROR(MOLB_ERR_USER_NOT_FOUND);
	} else {
		std::string nameKey(name.Text());
		rc = ZEPAUserDBGet(frame.Db(), nameKey.c_str(), &pUser);
	}
	if (frame.Close() != 0)
		rc = -1;
	if (rc != 0) {
		ZEPAUserFree(pUser);
		return -1;
	}
	*ppUser = pUser;
	return 0;
}
