#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

#include "file_rewrite.h"
#include "migrations_private.h"

namespace {

constexpr char kCrontab[] = "/etc/crontab";

// Drops the crontab lines that hold the pattern. The copy replaces the crontab only when
// grep read it whole: grep's status 1 only says that no line was left.
bool RemoveCrontabLines(const char *szPattern, const char *szGrepFailure,
                        const char *szMoveFailure)
{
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

void UPDTCleanCrontab(void)
{
	RemoveCrontabLines("vacuumdb", "Failed to remove vacuumdb from crontab.",
	                   "Failed to remove vacuumdb from crontab.");
	RemoveCrontabLines("/bin/rm -f /var/log/\\*.html",
	                   "Failed to remove \"rm -f /var/log/\\*.html\" from crontab.",
	                   "Failed to remove \"rm -f /var/log/*.html\" from crontab.");
}
