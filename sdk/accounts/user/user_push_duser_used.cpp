/*
 * Adds a name to *ppList once, and only if it contains a backslash; *ppSeen records the names
 * already pushed, compared by exact text. Returns 1 when added, 0 when skipped, and -1 on bad
 * arguments or a failed store.
 */
#include <string.h>
#include <syslog.h>

#include "error_state.h"
#include "zepa_user.h"

extern "C" int32_t UserPushDUserOne(const char *szName, MOLBSZLIST **ppList, MOLBSZHASH **ppSeen)
{
	if (szName == NULL || ppList == NULL || *ppList == NULL || ppSeen == NULL || *ppSeen == NULL) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	if (strchr(szName, '\\') == NULL || SzMOLBSzHashGetValue(*ppSeen, szName) != NULL)
		return 0;
	if (MOLBSzHashSetValue(ppSeen, szName, "1") == -1) {
		syslog(LOG_ERR, "%s:%d HashSetValue %s fail", MOLB_SOURCE, __LINE__, szName);
		return -1;
	}
	if (MOLBSzListPush(ppList, szName) == -1) {
		syslog(LOG_ERR, "%s:%d ListPush %s fail", MOLB_SOURCE, __LINE__, szName);
		return -1;
	}
	return 1;
}
