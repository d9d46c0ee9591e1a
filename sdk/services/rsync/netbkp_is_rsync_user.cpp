/*
 * Gives 1 when the name equals root, admin or rsync in any case, 0 otherwise or for null.
 */
#include <stddef.h>
#include <strings.h>

#include "zepa_netbkp.h"

int ZEPANetBackupIsRsyncUser(const char *szName)
{
	static const char *const kAccounts[] = {"root", "admin", "rsync"};
	if (szName == NULL)
		return 0;
	for (const char *szAccount : kAccounts)
		if (strcasecmp(szName, szAccount) == 0)
			return 1;
	return 0;
}
