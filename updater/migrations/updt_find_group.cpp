#include <grp.h>

#include "account_txn.h"
#include "updater.h"
#include "zepa_group_db.h"

// As for users: the group index files every spelling of a name under one key.
int UPDTFindGroup(const char *szName, long *pId)
{
	// a change a killed process left is rolled back before the files are read
	if (zepa_accounts::AccountTxnRecover() < 0)
		return -1;
	if (const struct group *gr = getgrnam(szName)) {
		if (pId != NULL)
			*pId = static_cast<long>(gr->gr_gid);
		return 1;
	}
	return UPDTFindAccount(ZEPA_GROUP_FILE, szName, pId);
}
