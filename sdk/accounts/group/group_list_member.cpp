/*
 * Appends a group's member names to the caller's list. The name "users", in any letter case, lists
 * every local user; any other group's stored members are filtered by ZEPAUserGetValidUserList and
 * split at commas. Names are gathered in a scratch list first, so the caller's list is untouched
 * when the lookup fails, and empty names are skipped.
 */
#include <string.h>
#include <strings.h>

#include "group_private.h"
#include "molb_string.h"
#include "user_private.h"
#include "zepa_group_db.h"
#include "zepa_user.h"

using namespace zepa_group;

int32_t ZEPAGroupListMember(const char *szName, MOLBSZLIST **ppList)
{
	if (!szName || !ppList || !*ppList) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	ListPtr scratch = NewList();
	if (!scratch)
		return -1;
	// The raw pointer goes to callees that may replace the list; it is handed back to scratch
	// afterwards, so it is freed on every path.
	MOLBSZLIST *names = scratch.release();
	int32_t rc;
	if (strcasecmp(szName, "users") == 0) {
		rc = UserEnumIndex(&names, USER_ENUM_LOCAL);
	} else {
		GroupPtr group;
		ZEPAGROUP *g = nullptr;
		rc = ZEPAGroupGet(szName, &g);
		group.reset(g);
		if (rc == 0) {
			char *szList = nullptr;
			int32_t cbList = 0;
			rc = ZEPAUserGetValidUserList(group->ppszMember, &szList, &cbList);
			CharPtr list(szList);
			if (rc == 0)
				rc = MOLBStrSep(list.get(), ",", &names);
		}
	}
	scratch.reset(names);
	if (rc < 0)
		return -1;
	for (int32_t i = 0; i < scratch->cItems; i++) {
		const char *name = SzMOLBSzListGet(scratch.get(), i);
		if (name[0] != '\0' && MOLBSzListPush(ppList, name) < 0)
			return -1;
	}
	return 0;
}
