#include <stdio.h>
#include <syslog.h>

#include <memory>

#include "molb_file.h"
#include "updater.h"
#include "zepa_group.h"
#include "zepa_log.h"

namespace {

struct GroupFree {
	void operator()(ZEPAGROUP *p) const { ZEPAGroupFree(p); }
};

bool AddLine(const char *szFile, const char *szLine)
{
	return UPDTAddSystemLine(szFile, szLine, UPDT_SOURCE_SPACED);
}

// A system user that a run cut off between its two lines left without its shadow line
// gets it now; the passwd line alone would stay so for every later run.
bool AddUser(const char *szName, long uid, const char *szPasswd, const char *szShadow)
{
	long found = -1;
	int r = UPDTFindUser(szName, &found);
	if (r < 0)
		return false;
	if (r == 0)
		return UPDTAddSystemUser(szPasswd, szShadow, UPDT_SOURCE_SPACED);
	if (found != uid)
		return true;
	r = UPDTFindAccount("/etc/shadow", szName, NULL);
	return r > 0 || (r == 0 && AddLine("/etc/shadow", szShadow));
}

// An ordinary group "ftp" keeps its members under a copy of a free name; the old group
// stays.
bool CopyFtpGroup()
{
	long gid = 0;
	int found = UPDTFindGroup("ftp", &gid);
	if (found < 0)
		return false;
	if (found == 0 || static_cast<unsigned long>(gid) <= 1024)
		return true;
	char szFree[8];
	int n = 1;
	for (;; n++) {
		if (n > 63)
			return false;
		snprintf(szFree, sizeof szFree, "ftp%d", n);
		long copyGid = -1;
		int taken = UPDTFindGroup(szFree, &copyGid);
		if (taken < 0)
			return false;
		if (taken == 0)
			break;
		// The copy keeps the gid: one that holds it was made by an earlier run that was
		// cut off or rolled back later.
		if (copyGid == gid)
			return true;
	}
	ZEPAGROUP *pRaw = NULL;
	if (ZEPAGroupGet("ftp", &pRaw) < 0) {
		syslog(LOG_ERR, "%s (%d) Failed to ZEPAGroupGet() group [ftp].", UPDT_SOURCE, __LINE__);
		return false;
	}
	std::unique_ptr<ZEPAGROUP, GroupFree> group(pRaw);
	group->szName = szFree;
	if (ZEPAGroupSet(NULL, group.get()) == 0)
		ZEPALogSetByClass(ZEPA_LOG_CLASS_SYS2, 1, 0x11800602, "ftp", szFree, "", "");
	return true;
}

// True when the lookup found none; a lookup that failed clears ok.
bool Missing(int found, bool &ok)
{
	ok = ok && found >= 0;
	return ok && found == 0;
}

bool AddSystemAccounts()
{
	bool ok = true;
	if (Missing(UPDTFindGroup("ftp", NULL), ok) &&
	    !AddLine("/etc/group", "ftp:x:21:nobody,ftp,nobody"))
		return false;
	if (!ok)
		return false;
	return AddUser("anonymous", 21, "anonymous:x:21:21:Anonymous FTP User:/nonexist:/sbin/nologin",
	               "anonymous:*:10933:0:99999:7:::") &&
	       AddUser("ftp", 21, "ftp:x:21:21:Anonymous FTP User:/nonexist:/sbin/nologin",
	               "ftp:*:10933:0:99999:7:::");
}

} // namespace

int UPDTAddFtpAccounts(void)
{
	bool ok = CopyFtpGroup() && RenameReservedUser("ftp") == 0 &&
	          RenameReservedUser("anonymous") == 0 && AddSystemAccounts();
	UPDTAccountIndexesStale();
	if (!ok) {
		syslog(LOG_ERR, "%s (%d) Failed to add ftp user/group.", UPDT_SOURCE, __LINE__);
		return -1;
	}
	return 0;
}
