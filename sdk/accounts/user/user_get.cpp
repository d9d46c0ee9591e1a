#include <syslog.h>

#include "error_state.h"
#include "user_db_files.h"
#include "zepa_user.h"

using namespace zepa_user;

extern "C" int32_t ZEPAUserGet(const char *szName, ZEPAUSER **ppUser)
{
	if (szName == NULL || ppUser == NULL) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	char key[kNameKeySize];
	int32_t cbKey = UserNameKey(szName, key);
	if (cbKey < 0) {
		syslog(LOG_ERR, "%s:%d MOLBUnicodeUTF8StrUpper failed, str=%s", MOLB_SOURCE, __LINE__,
		       szName);
		return -1;
	}
	if (cbKey == 0) {
		/* no user's key is that long */
		MOLB_SET_ERROR(MOLB_ERR_USER_NOT_FOUND);
		return -1;
	}
	ReadFrame frame;
	if (frame.Open(kReadName | kReadShadow | kReadMisc) != 0)
		return -1;
	ZEPAUSER *pUser = NULL;
	int32_t rc = ZEPAUserDBGet(frame.Db(), key, &pUser);
	if (frame.Close() != 0)
		rc = -1;
	if (rc != 0) {
		ZEPAUserFree(pUser);
		return -1;
	}
	*ppUser = pUser;
	return 0;
}
