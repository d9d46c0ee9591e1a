#include <pwd.h>

#include "account_txn.h"
#include "updater.h"
#include "zepa_user_db.h"

// getpwnam() knows only the exact spelling; the user index files every spelling of a
// name under one key, so a second account of that name would overwrite the first.
int UPDTFindUser(const char *szName, long *pId)
{
	// a change a killed process left is rolled back before the files are read
	if (zepa_accounts::AccountTxnRecover() < 0)
		return -1;
	if (const struct passwd *pw = getpwnam(szName)) {
		if (pId != NULL)
			*pId = static_cast<long>(pw->pw_uid);
		return 1;
	}
	return UPDTFindAccount(ZEPA_PASSWD_FILE, szName, pId);
}
