/*
 * Fetches a user by name: the name is turned into its uppercased key, then a read frame over the
 * name, shadow and misc files is opened, and its GetUserAndClose fills *ppUser. Returns -1 on
 * error.
 */
#include "error_state.h"
#include "user_db_files.h"
#include "zepa_user.h"

using namespace zepa_user;

static int32_t ZEPAUserGetBody(const char *szName, ZEPAUSER **ppUser)
{
	if (szName == NULL || ppUser == NULL) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	char key[kNameKeySize];
	if (UserLookupKey(szName, key, MOLB_SOURCE, __LINE__) < 0)
		return -1;
	ReadFrame frame;
	if (frame.Open(kReadName | kReadShadow | kReadMisc) != 0)
		return -1;
	return frame.GetUserAndClose(key, ppUser);
}

extern "C" int32_t ZEPAUserGet(const char *szName, ZEPAUSER **ppUser)
{
	return NoThrow([&] { return ZEPAUserGetBody(szName, ppUser); });
}
