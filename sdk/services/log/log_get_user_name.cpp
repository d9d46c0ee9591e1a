/*
 * Gives the user name for events: USERNAME if set, else the effective uid's name, with root
 * reported as admin.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "zepa_log.h"
#include "zepa_user.h"

namespace {

// Each call overwrites the name the last one returned.
char gszUserName[256];

}

char *ZEPALogGetUserName(void)
{
	// Zeroing terminates the memcpy copy, and leaves an empty name when no user is found.
	memset(gszUserName, 0, sizeof gszUserName);
	const char *szEnv = getenv("USERNAME");
	if (szEnv != NULL) {
		/* Every event takes this path: a copy, not a formatted print. */
		memcpy(gszUserName, szEnv, strnlen(szEnv, sizeof gszUserName - 1));
	} else {
		ZEPAUSER *pUser = NULL;
		if (ZEPAUserGetByUid(static_cast<int32_t>(geteuid()), &pUser) == 0 && pUser != NULL &&
		    pUser->szName != NULL)
			snprintf(gszUserName, sizeof gszUserName, "%s", pUser->szName);
		ZEPAUserFree(pUser);
	}
	if (strcmp(gszUserName, "root") == 0)
		strcpy(gszUserName, "admin");
	return gszUserName;
}
