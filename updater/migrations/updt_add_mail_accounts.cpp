/*
 * Adds the mail system accounts whose lines are missing, one account change each, then marks the
 * account indexes stale. For each entry the group is looked up, UPDTSystemUserLacks hands back the
 * passwd and shadow lines still to add, and only those lines go to UPDTAddSystemAccount. The first
 * failure stops the loop.
 */
#include <syslog.h>

#include "migrations_private.h"
#include "updater.h"
#include "zepa_group_db.h"
#include "zepa_user_db.h"

namespace {

// Each account with its own group, in the order the group file has always had them.
struct Account {
	const char *szName;
	long id;
	const char *szGroup;
	const char *szPasswd; // a group alone without
	const char *szShadow;
};

// maildrop has no passwd or shadow line, so only its group can be added, and the user lookup is
// skipped for it.
const Account kAccounts[] = {
	{"postfix", 125, "postfix:x:125:postfix",
	 "postfix:x:125:125:Postfix User:/nonexist:/sbin/nologin", "postfix:*:10933:0:99999:7:::"},
	{"maildrop", 126, "maildrop:x:126:", nullptr, nullptr},
	{"dovecot", 143, "dovecot:x:143:dovecot",
	 "dovecot:x:143:143:Dovecot User:/nonexist:/sbin/nologin", "dovecot:*:10933:0:99999:7:::"},
};

bool AddMissing()
{
	for (const Account &a : kAccounts) {
		int found = UPDTFindGroup(a.szName, NULL);
		const char *szPasswd = nullptr, *szShadow = nullptr;
		if (found < 0 || (a.szPasswd && !UPDTSystemUserLacks(a.szName, a.id, a.szPasswd,
		                                                     a.szShadow, szPasswd, szShadow))) {
			syslog(LOG_ERR, "%s:%d Failed to read the %s for [%s].", UPDT_SOURCE, __LINE__,
			       found < 0 ? "groups" : "users", a.szName);
			return false;
		}
		const char *szGroup = found == 0 ? a.szGroup : nullptr;
		const UPDTACCOUNTLINE lines[] = {
			{ZEPA_GROUP_FILE, szGroup}, {ZEPA_PASSWD_FILE, szPasswd}, {ZEPA_SHADOW_FILE, szShadow}};
		if ((szGroup || szPasswd || szShadow) && !UPDTAddSystemAccount(lines, 3, UPDT_SOURCE_COLON))
			return false;
	}
	return true;
}

} // namespace

int UPDTAddMailAccounts(void)
{
	bool ok = AddMissing();
	// Marked stale after a failure too, because accounts before the failing one may already be
	// added.
	UPDTAccountIndexesStale();
	if (!ok) {
		syslog(LOG_ERR, "%s(%d) Create postrel users failed.", UPDT_SOURCE, __LINE__);
		return -1;
	}
	return 0;
}
