#include <errno.h>
#include <string.h>
#include <syslog.h>

#include "migrations_private.h"

namespace {

// Logs the failure in the "Failed to update [path]" form.
bool RemoveObsolete(const char *szPath)
{
	if (UPDTRemoveObsoleteFile(szPath))
		return true;
	syslog(LOG_ERR, "%s:%d(%s) Failed to update [%s], errno=(%d)[%s]", UPDT_SOURCE, __LINE__,
	       kUpdtUpdateConfigFunc, szPath, errno, strerror(errno));
	return false;
}

} // namespace

int UPDTUpdateConfig(void)
{
	const UPDATEFLAGS &f = gUpdateFlags;
	bool ok = true;
	if (f.gRemoveRcAtalk)
		ok = RemoveObsolete("/usr/zepa/etc/rc.atalk") && ok;
	if (f.gRemovePapdConf)
		ok = RemoveObsolete("/usr/zepa/etc/papd.conf") && ok;
	if (f.gAddFtpAccounts)
		ok = UPDTAddFtpAccounts() == 0 && ok;
	if (f.gRemoveProfile && !UPDTRemoveObsoleteFile("/etc/profile")) {
		syslog(LOG_ERR, "%s:%d(%s) Failed to remove /etc/profile, errno=(%d)[%s]", UPDT_SOURCE,
		       __LINE__, kUpdtUpdateConfigFunc, errno, strerror(errno));
		ok = false;
	}
	if (f.gRemoveJumboFrameScript &&
	    !UPDTRemoveObsoleteFile("/usr/zepa/etc/rc.d/S78JumboFrame.sh")) {
		syslog(LOG_ERR, "%s:%d(%s) Failed to remove /usr/zepa/etc/rc.d, errno=(%d)[%s]",
		       UPDT_SOURCE, __LINE__, kUpdtUpdateConfigFunc, errno, strerror(errno));
		ok = false;
	}
	ok = RemoveObsolete("/usr/zepa/etc/manutil.conf") && ok;
	if (f.gOldStorageLayout)
		ok = UPDTSaveOldStorageLayout() == 0 && ok;
	if (!UPDTRemoveObsoleteFile("/usr/zepa/etc/php.ini"))
		syslog(LOG_ERR, "%s:%d(%s) Failed to remove /usr/zepa/etc/php.ini, errno=(%d)[%s]",
		       UPDT_SOURCE, __LINE__, kUpdtUpdateConfigFunc, errno, strerror(errno));
	UPDTCleanCrontab();
	if (f.gFixMtuValue)
		UPDTFixJumboMtu();
	if (f.gMoveMtuValue)
		UPDTMoveMtuValue();
	if (f.gRewritePasswdHome)
		UPDTRewritePasswdHome();
	if (f.gCreateUserConf)
		UPDTCreateUserConf();
	if (f.gAddMailAccounts)
		UPDTAddMailAccounts();
	if (f.gResetLanguage)
		UPDTResetLanguage();
	if (f.gCopyBond0Mtu)
		UPDTCopyBond0Mtu();
	return ok ? 0 : -1;
}
