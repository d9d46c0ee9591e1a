#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

#include "file_flock.h"
#include "file_rewrite.h"
#include "migrations_private.h"
#include "molb_conf.h"
#include "molb_error.h"
#include "zepa_external.h"
#include "zepa_schedule.h"

namespace {

bool RunCommand(const std::string &cmd)
{
	int status = system(cmd.c_str());
	if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
		return true;
	syslog(LOG_ERR, "%s:%d(%s) Failed to execute szCmd=[%s], errno=(%d)[%s]", UPDT_SOURCE,
	       __LINE__, kUpdtUpdateConfigFunc, cmd.c_str(), errno, strerror(errno));
	return false;
}

} // namespace

// Configuration and logs of the old "/writeable" layout, kept on the data volume.
static int UPDTSaveOldStorageLayout(void)
{
	bool ok = true;
	if (!UPDTRemoveObsoleteFile("/etc/rc")) {
		syslog(LOG_ERR, "%s:%d(%s) Failed to remove /etc/rc, errno=(%d)[%s]", UPDT_SOURCE,
		       __LINE__, kUpdtUpdateConfigFunc, errno, strerror(errno));
		ok = false;
	}
	if (!UPDTRemoveObsoleteFile("/etc/fstab")) {
		syslog(LOG_ERR, "%s:%d(%s) Failed to remove /etc/fstab, errno=(%d)[%s]", UPDT_SOURCE,
		       __LINE__, kUpdtUpdateConfigFunc, errno, strerror(errno));
		ok = false;
	}
	const std::string saved = UPDTShellQuote(std::string(gszVolumePath) + "/s@vedconfig");
	ok = RunCommand("/bin/mkdir -p " + saved) && ok;
	ok = RunCommand("/bin/cp -a /writeable/configs/* /writeable/logs/* " + saved) && ok;
	return ok ? 0 : -1;
}

namespace {

constexpr char kCrontab[] = ZEPA_CRONTAB_FILE;
// Seconds the crontab's lock is waited for; a schedule change holds it for milliseconds.
constexpr int kCrontabLockWait = 10;

// Drops the crontab lines that hold the pattern. The copy replaces the crontab only when
// grep read it whole: grep's status 1 only says that no line was left.
bool RemoveCrontabLines(const char *szPattern, const char *szGrepFailure,
                        const char *szMoveFailure)
{
	// Held as the schedules hold it, from the read to the move, so that a schedule set
	// meanwhile is neither lost to the move nor brings the removed lines back. No
	// crontab: nothing held, and grep says so. A link, FIFO or folder at the name is
	// neither read through (grep would wait on a FIFO for ever) nor replaced. Anyone who
	// may read the crontab may flock it: one holding it past the wait is no schedule
	// writer, and the clean-up goes on without it (later ones try once).
	static bool waitPassed = false;
	molb::FileFlock::How how;
	how.lockRetries = waitPassed ? 0 : kCrontabLockWait;
	molb::FileFlock lock;
	struct stat st;
	if (lock.Take(kCrontab, how) != 0 && lstat(kCrontab, &st) == 0 && !S_ISREG(st.st_mode)) {
		syslog(LOG_ERR, "%s(%d) %s", UPDT_SOURCE, __LINE__, szGrepFailure);
		return false;
	}
	if (lock.Held() && !lock.Locked())
		waitPassed = true;
	// A private copy beside the crontab, removed again unless it was moved into place;
	// it takes the crontab's owner and mode once grep has written it.
	molb::FileRewrite copy(kCrontab);
	bool ok = copy.Create(molb::OwnerMode(), false, false) == 0;
	if (ok) {
		std::string cmd = std::string("grep -v ") + UPDTShellQuote(szPattern) + " " +
		                  kCrontab + " > " + UPDTShellQuote(copy.Temp());
		int status = system(cmd.c_str());
		ok = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) <= 1 && copy.Finish() == 0;
	}
	if (!ok) {
		syslog(LOG_ERR, "%s(%d) %s", UPDT_SOURCE, __LINE__, szGrepFailure);
		return false;
	}
	std::string cmd = std::string("mv -f ") + UPDTShellQuote(copy.Temp()) + " " + kCrontab;
	int status = system(cmd.c_str());
	if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
		syslog(LOG_ERR, "%s(%d) %s", UPDT_SOURCE, __LINE__, szMoveFailure);
		return false;
	}
	copy.Keep();
	molb::SyncParentDir(kCrontab);
	return true;
}

} // namespace

static void UPDTCleanCrontab(void)
{
	RemoveCrontabLines("vacuumdb", "Failed to remove vacuumdb from crontab.",
	                   "Failed to remove vacuumdb from crontab.");
	RemoveCrontabLines("/bin/rm -f /var/log/\\*.html",
	                   "Failed to remove \"rm -f /var/log/\\*.html\" from crontab.",
	                   "Failed to remove \"rm -f /var/log/*.html\" from crontab.");
}

static void UPDTFixJumboMtu(void)
{
	char szMtu[32];
	if (!UPDTReadZepaInfo("MTUValue", szMtu, sizeof szMtu))
		return;
	const char *szNew = strcmp(szMtu, "4074") == 0 ? "4000"
	                    : strcmp(szMtu, "9000") == 0 ? "8000"
	                                                 : nullptr;
	if (szNew != nullptr && !UPDTWriteZepaInfo("MTUValue", szNew))
		syslog(LOG_ERR, "%s(%d) Failed to update MTUValue in /etc/zepainfo.conf.", UPDT_SOURCE,
		       __LINE__);
}

// Devices sold with the Japanese region mark keep Japanese; the others return to the
// defaults.
static void UPDTResetLanguage(void)
{
	static const struct {
		const char *szKey;
		const char *szDefault;
	} kKeys[] = {{"language", "def"}, {"maillang", "enu"}, {"codepage", "enu"}};
	const bool regionM = ZEPAExternalGetSerialRegion() == 77;
	for (const auto &k : kKeys) {
		int isJapanese = MOLBFileKeyValueIs(SZF_ZEPA_INFO, k.szKey, "jpn");
		if ((isJapanese == 1 && !regionM) || (isJapanese == 0 && regionM)) {
			if (ZEPAINFOSetKeyValue(k.szKey, k.szDefault) < 0)
				syslog(LOG_ERR, "%s:%d Failed to set %s to zepainfo. zepaerr=0x%04X",
				       UPDT_SOURCE, __LINE__, k.szKey, MOLBErrorGet());
		}
	}
}

// The bond takes the MTU that eth0 is configured with: while the update runs eth0 may
// stand at a temporary 1500, and then the saved setting is the one to copy.
static void UPDTCopyBond0Mtu(void)
{
	char szMtu[32];
	if (gszSavedEth0Mtu[0] != '\0')
		snprintf(szMtu, sizeof szMtu, "%s", gszSavedEth0Mtu);
	else if (!UPDTReadZepaInfo("eth0_mtu", szMtu, sizeof szMtu))
		return;
	if (!UPDTWriteZepaInfo("bond0_mtu", szMtu))
		syslog(LOG_ERR, "%s:%d Failed to update [%s] in /etc/zepainfo.conf.", UPDT_SOURCE,
		       __LINE__, "bond0_mtu");
}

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
