#include <stdio.h>

#include "error_state.h"
#include "user_db_files.h"
#include "zepa_user.h"

using namespace zepa_user;

static int32_t ZEPAUserGetByUidBody(int32_t uid, ZEPAUSER **ppUser)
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
	Record name;
	if (Get(frame.Db()->pPWDUID, key, sizeof key, name) != 0) {
		MOLB_SET_ERROR(MOLB_ERR_USER_NOT_FOUND);
		return frame.GetUserAndClose(nullptr, ppUser);
	}
	std::string nameKey(name.Text());
	return frame.GetUserAndClose(nameKey.c_str(), ppUser);
}

extern "C" int32_t ZEPAUserGetByUid(int32_t uid, ZEPAUSER **ppUser)
{
	return NoThrow([&] { return ZEPAUserGetByUidBody(uid, ppUser); });
}
