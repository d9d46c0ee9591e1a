#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

#include "holders.h"
#include "updater.h"

namespace {

constexpr char kNetBackup[] = "/var/services/NetBackup";
constexpr char kFile[] = "configbackup.cfz";
constexpr char kApp[] = "@app";

// Moves one set's configuration backup into its "@app" folder. The names come from
// the folder (backup sets and hosts that users name), so nothing passes through a shell,
// and neither the set's folder nor "@app" is followed when it is a link.
void MoveOne(int dirFd, const char *szName)
{
	const std::string set = std::string(kNetBackup) + "/" + szName;
	const std::string app = set + "/" + kApp;
	molb::Fd setFd(openat(dirFd, szName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
	struct stat st;
	if (setFd.get() < 0 || fstatat(setFd.get(), kFile, &st, AT_SYMLINK_NOFOLLOW) != 0)
		return;
	if (fstatat(setFd.get(), kApp, &st, AT_SYMLINK_NOFOLLOW) != 0) {
		if (errno != ENOENT) {
			syslog(LOG_ERR, "%s:%d Failed to stat [%s], errno=[%d/%m]", UPDT_SOURCE, __LINE__,
			       app.c_str(), errno);
			return;
		}
		if (mkdirat(setFd.get(), kApp, 0777) != 0) {
			syslog(LOG_ERR, "%s:%d Failed to mkdir!! szPath=[%s], errno=[%d/%m]", UPDT_SOURCE,
			       __LINE__, app.c_str(), errno);
			return;
		}
	}
	molb::Fd appFd(openat(setFd.get(), kApp, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
	if (appFd.get() < 0) {
		syslog(LOG_ERR, "%s:%d Failed to open [%s], errno=[%d/%m]", UPDT_SOURCE, __LINE__,
		       app.c_str(), errno);
		return;
	}
	// Through the folder opened, never by its name: the owner of the set's folder could
	// have put a link there since, and chmod follows links. Also a folder found: a run
	// cut off between its mkdir and its chmod left it with the mode the umask gave.
	if (fchmod(appFd.get(), 0777) != 0)
		syslog(LOG_ERR, "%s:%d Failed to chmod!! szPath=[%s], errno=[%d/%m]", UPDT_SOURCE,
		       __LINE__, app.c_str(), errno);
	if (renameat(setFd.get(), kFile, appFd.get(), kFile) != 0)
		syslog(LOG_ERR, "%s:%d Failed to move [%s/%s] to [%s], errno=[%d/%m]", UPDT_SOURCE,
		       __LINE__, set.c_str(), kFile, app.c_str(), errno);
}

} // namespace

void MoveNetBackupConfig(void)
{
	DIR *dir = opendir(kNetBackup);
	if (dir == nullptr)
		return;
	while (struct dirent *entry = readdir(dir)) {
		if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
			continue;
		MoveOne(dirfd(dir), entry->d_name);
	}
	closedir(dir);
}
