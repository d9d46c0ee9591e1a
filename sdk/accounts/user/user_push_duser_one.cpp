#include <string.h>
#include <syslog.h>

#include "error_state.h"
#include "molb_unicode.h"
#include "zepa_user.h"

extern "C" int32_t UserPushDUserOne(const char *szName, MOLBSZLIST **ppList, MOLBSZHASH **ppSeen)
{
	if (szName == NULL || ppList == NULL || *ppList == NULL || ppSeen == NULL || *ppSeen == NULL) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	if (strchr(szName, '\\') == NULL)
		return 0;
	/* domain accounts ignore letter case: DOM\joe and dom\JOE are one user */
	char key[493];
	const int32_t cchKey = MOLBUnicodeUTF8StrUpper(szName, key, sizeof(key));
	if (cchKey < 0) {
		syslog(LOG_ERR, "%s:%d MOLBUnicodeUTF8StrUpper failed, str=%s", MOLB_SOURCE, __LINE__, szName);
		return -1;
	}
	/* a name too long for a key names no stored user: it stands for itself */
	const char *szKey = cchKey < static_cast<int32_t>(sizeof(key)) ? key : szName;
	if (SzMOLBSzHashGetValue(*ppSeen, szKey) != NULL)
		return 0;
	if (MOLBSzHashSetValue(ppSeen, szKey, "1") == -1) {
		syslog(LOG_ERR, "%s:%d HashSetValue %s fail", MOLB_SOURCE, __LINE__, szName);
		return -1;
	}
	if (MOLBSzListPush(ppList, szName) == -1) {
		syslog(LOG_ERR, "%s:%d ListPush %s fail", MOLB_SOURCE, __LINE__, szName);
		return -1;
	}
	return 1;
}
