#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

#include "file_rewrite.h"
#include "migrations_private.h"
#include "zepa_schedule.h"

namespace {

constexpr char kCrontab[] = ZEPA_CRONTAB_FILE;

// A private copy beside the crontab. Copies that a killed update left are removed
// first; this one is locked while it lives, as the library's rewrites lock theirs, and
// removed again unless it was moved into place.
class CrontabCopy {
public:
	CrontabCopy()
	{
		struct stat st;
		molb::RemoveStaleTemporaries(kCrontab, stat(kCrontab, &st) == 0 ? st.st_uid : 0);
		fd_ = molb::MakeTempFile(name_);
	}
	~CrontabCopy()
	{
		if (fd_ < 0)
			return;
		if (!moved_)
			unlink(name_);
		close(fd_);
	}
	CrontabCopy(const CrontabCopy &) = delete;
	CrontabCopy &operator=(const CrontabCopy &) = delete;

	bool Made() const { return fd_ >= 0; }
	const char *Name() const { return name_; }
	// The crontab's owner and mode, once the copy is written.
	bool TakeOwnerAndMode()
	{
		struct stat st;
		return stat(kCrontab, &st) == 0 && fchown(fd_, st.st_uid, st.st_gid) == 0 &&
		       fchmod(fd_, st.st_mode & 07777) == 0;
	}
	void Moved()
	{
		moved_ = true;
		molb::SyncParentDir(kCrontab);
	}

private:
	char name_[20] = "/etc/crontab.XXXXXX";
	int fd_ = -1;
	bool moved_ = false;
};

// Drops the crontab lines that hold the pattern. The copy replaces the crontab only when
// grep read it whole: grep's status 1 only says that no line was left.
bool RemoveCrontabLines(const char *szPattern, const char *szGrepFailure,
                        const char *szMoveFailure)
{
	CrontabCopy copy;
	bool ok = copy.Made();
	if (ok) {
		std::string cmd = std::string("grep -v ") + UPDTShellQuote(szPattern) + " " +
		                  kCrontab + " > " + UPDTShellQuote(copy.Name());
		int status = system(cmd.c_str());
		ok = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) <= 1 &&
		     copy.TakeOwnerAndMode();
	}
	if (!ok) {
		syslog(LOG_ERR, "%s(%d) %s", UPDT_SOURCE, __LINE__, szGrepFailure);
		return false;
	}
	std::string cmd = std::string("mv -f ") + UPDTShellQuote(copy.Name()) + " " + kCrontab;
	int status = system(cmd.c_str());
	if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
		syslog(LOG_ERR, "%s(%d) %s", UPDT_SOURCE, __LINE__, szMoveFailure);
		return false;
	}
	copy.Moved();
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
