#include <stdio.h>
#include <syslog.h>

#include <memory>

#include "holders.h"
#include "migrations_private.h"
#include "updater.h"
#include "zepa_group.h"
#include "zepa_group_db.h"
#include "zepa_log.h"
#include "zepa_user_db.h"

namespace {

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
	molb::HeldPtr<ZEPAGROUP, ZEPAGroupFree> group(pRaw);
	group->szName = szFree;
	if (ZEPAGroupSet(NULL, group.get()) == 0)
		ZEPALogSetByClass(ZEPA_LOG_CLASS_SYS2, 1, 0x11800602, "ftp", szFree, "", "");
	return true;
}

// The group ftp lists the user ftp, and both users have its gid: the three accounts are
// one change, so that no kill leaves a group member or a gid without its account.
bool AddSystemAccounts()
{
	int group = UPDTFindGroup("ftp", NULL);
	const char *szPasswd[2], *szShadow[2];
	if (group < 0 ||
	    !UPDTSystemUserLacks("anonymous", 21,
	                         "anonymous:x:21:21:Anonymous FTP User:/nonexist:/sbin/nologin",
	                         "anonymous:*:10933:0:99999:7:::", szPasswd[0], szShadow[0]) ||
	    !UPDTSystemUserLacks("ftp", 21, "ftp:x:21:21:Anonymous FTP User:/nonexist:/sbin/nologin",
	                         "ftp:*:10933:0:99999:7:::", szPasswd[1], szShadow[1]))
		return false;
	const char *szGroup = group == 0 ? "ftp:x:21:nobody,ftp,nobody" : nullptr;
	if (!szGroup && !szPasswd[0] && !szShadow[0] && !szPasswd[1] && !szShadow[1])
		return true;
	// In the order the lines were always added, each first in its file.
	const UPDTACCOUNTLINE lines[] = {{ZEPA_GROUP_FILE, szGroup},
	                                 {ZEPA_PASSWD_FILE, szPasswd[0]},
	                                 {ZEPA_SHADOW_FILE, szShadow[0]},
	                                 {ZEPA_PASSWD_FILE, szPasswd[1]},
	                                 {ZEPA_SHADOW_FILE, szShadow[1]}};
	return UPDTAddSystemAccount(lines, 5, UPDT_SOURCE_SPACED);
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
