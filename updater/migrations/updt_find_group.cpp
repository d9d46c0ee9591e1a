#include <grp.h>

#include "updater.h"

// As for users: the group index files every spelling of a name under one key.
int UPDTFindGroup(const char *szName, long *pId)
{
	if (const struct group *gr = getgrnam(szName)) {
		if (pId != NULL)
			*pId = static_cast<long>(gr->gr_gid);
		return 1;
	}
	return UPDTFindAccount("/etc/group", szName, pId);
}
