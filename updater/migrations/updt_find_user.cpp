#include <pwd.h>

#include "updater.h"

// getpwnam() knows only the exact spelling; the user index files every spelling of a
// name under one key, so a second account of that name would overwrite the first.
int UPDTFindUser(const char *szName, long *pId)
{
	if (const struct passwd *pw = getpwnam(szName)) {
		if (pId != NULL)
			*pId = static_cast<long>(pw->pw_uid);
		return 1;
	}
	return UPDTFindAccount("/etc/passwd", szName, pId);
}
