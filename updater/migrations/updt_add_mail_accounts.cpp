#include <syslog.h>

#include "molb_file.h"
#include "updater.h"

namespace {

struct Account {
	bool group; // a group, else a user
	long id;
	const char *szName;
	const char *szLine;
	const char *szShadow; // users only
};

const Account kAccounts[] = {
	{true, 125, "postfix", "postfix:x:125:postfix", nullptr},
	{true, 126, "maildrop", "maildrop:x:126:", nullptr},
	{true, 143, "dovecot", "dovecot:x:143:dovecot", nullptr},
	{false, 125, "postfix", "postfix:x:125:125:Postfix User:/nonexist:/sbin/nologin",
	 "postfix:*:10933:0:99999:7:::"},
	{false, 143, "dovecot", "dovecot:x:143:143:Dovecot User:/nonexist:/sbin/nologin",
	 "dovecot:*:10933:0:99999:7:::"},
};

bool AddLine(const char *szFile, const char *szLine)
{
	return UPDTAddSystemLine(szFile, szLine, UPDT_SOURCE_COLON);
}

bool AddMissing()
{
	for (const Account &a : kAccounts) {
		long id = -1;
		int found = a.group ? UPDTFindGroup(a.szName, &id) : UPDTFindUser(a.szName, &id);
		// A system user that a run cut off between its two lines left without its shadow
		// line gets it now.
		if (found > 0 && !a.group && id == a.id)
			found = UPDTFindAccount("/etc/shadow", a.szName, NULL);
		if (found < 0) {
			syslog(LOG_ERR, "%s:%d Failed to read the %s for [%s].", UPDT_SOURCE, __LINE__,
			       a.group ? "groups" : "users", a.szName);
			return false;
		}
		if (found > 0)
			continue;
		if (!a.group && id == a.id) {
			if (!AddLine("/etc/shadow", a.szShadow))
				return false;
			continue;
		}
		bool added = a.group ? AddLine("/etc/group", a.szLine)
		                     : UPDTAddSystemUser(a.szLine, a.szShadow, UPDT_SOURCE_COLON);
		if (!added)
			return false;
	}
	return true;
}

} // namespace

int UPDTAddMailAccounts(void)
{
	bool ok = AddMissing();
	UPDTAccountIndexesStale();
	if (!ok) {
		syslog(LOG_ERR, "%s(%d) Create postrel users failed.", UPDT_SOURCE, __LINE__);
		return -1;
	}
	return 0;
}
