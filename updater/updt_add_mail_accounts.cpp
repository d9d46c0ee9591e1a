/*
 * Adds the mail groups and users of kAccounts to /etc/group, /etc/passwd and /etc/shadow when they
 * are missing. AddMissing walks the table in order and stops at the first lookup or write failure.
 * UPDTAddMailAccounts then marks the account indexes stale whether or not that succeeded, and
 * returns 0 or -1.
 */
#include <syslog.h>

#include "molb_file.h"
#include "updater.h"

namespace {

struct Account {
	bool group; // a group, else a user
	const char *szName;
	const char *szLine;
	const char *szShadow; // users only
};

// Groups are listed before users, so groups 125 and 143 already exist when the users naming them
// are added.
const Account kAccounts[] = {
	{true, "postfix", "postfix:x:125:postfix", nullptr},
	{true, "maildrop", "maildrop:x:126:", nullptr},
	{true, "dovecot", "dovecot:x:143:dovecot", nullptr},
	{false, "postfix", "postfix:x:125:125:Postfix User:/nonexist:/sbin/nologin",
	 "postfix:*:10933:0:99999:7:::"},
	{false, "dovecot", "dovecot:x:143:143:Dovecot User:/nonexist:/sbin/nologin",
	 "dovecot:*:10933:0:99999:7:::"},
};

bool AddLine(const char *szFile, const char *szLine)
{
	// Only a positive result counts as written; zero is a failure too.
	if (MOLBFileAddLine(szFile, NULL, szLine, 0) > 0)
		return true;
	syslog(LOG_ERR, "%s:%d Failed to MOLBFileAddLine in to %s.", UPDT_SOURCE, __LINE__, szFile);
	return false;
}

// As in the ftp step: an account goes in whole, with its shadow line, or not at all.
bool AddUser(const char *szPasswd, const char *szShadow)
{
	if (!AddLine("/etc/passwd", szPasswd))
		return false;
	if (AddLine("/etc/shadow", szShadow))
		return true;
	// The passwd line is removed again by prefix, so a user whose shadow line failed does not stay
	// half added.
	MOLBFileSetLine("/etc/passwd", szPasswd, NULL, OP_FIND_PREFIX);
	return false;
}

bool AddMissing()
{
	for (const Account &a : kAccounts) {
		int found = a.group ? UPDTFindGroup(a.szName, NULL) : UPDTFindUser(a.szName, NULL);
		if (found < 0) {
			syslog(LOG_ERR, "%s:%d Failed to read the %s for [%s].", UPDT_SOURCE, __LINE__,
			       a.group ? "groups" : "users", a.szName);
			return false;
		}
		// An account that exists is left as it is, so a rerun adds only what is missing.
		if (found > 0)
			continue;
		if (a.group ? !AddLine("/etc/group", a.szLine) : !AddUser(a.szLine, a.szShadow))
			return false;
	}
	return true;
}

} // namespace

int UPDTAddMailAccounts(void)
{
	bool ok = AddMissing();
	// Lines may already have gone in before a failure, so the indexes are marked stale either way.
	UPDTAccountIndexesStale();
	if (!ok) {
		syslog(LOG_ERR, "%s(%d) Create postrel users failed.", UPDT_SOURCE, __LINE__);
		return -1;
	}
	return 0;
}
