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
constexpr char kAppTemp[] = ".@app.new";

// Makes a missing "@app" with mode 0777. It is made and given its mode under a name of
// its own and renamed into place, so that a kill never leaves "@app" with the mode the
// umask gave it; a folder of that name that a killed run left is made again. Through the
// set's folder opened, never by name: its owner could put a link there, and chmod
// follows links.
bool MakeApp(int setFd, const std::string &app)
{
	if (unlinkat(setFd, kAppTemp, AT_REMOVEDIR) != 0 && errno != ENOENT) {
		syslog(LOG_ERR, "%s:%d Failed to mkdir!! szPath=[%s], errno=[%d/%m]", UPDT_SOURCE,
		       __LINE__, app.c_str(), errno);
		return false;
	}
	if (mkdirat(setFd, kAppTemp, 0700) != 0) {
		syslog(LOG_ERR, "%s:%d Failed to mkdir!! szPath=[%s], errno=[%d/%m]", UPDT_SOURCE,
		       __LINE__, app.c_str(), errno);
		return false;
	}
	molb::Fd tempFd(openat(setFd, kAppTemp, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
	if (tempFd.get() < 0 || fchmod(tempFd.get(), 0777) != 0) {
		syslog(LOG_ERR, "%s:%d Failed to chmod!! szPath=[%s], errno=[%d/%m]", UPDT_SOURCE,
		       __LINE__, app.c_str(), errno);
		unlinkat(setFd, kAppTemp, AT_REMOVEDIR);
		return false;
	}
	// Never over an "@app" that appeared meanwhile: that one is used as it is.
	if (renameat2(setFd, kAppTemp, setFd, kApp, RENAME_NOREPLACE) != 0) {
		int err = errno;
		unlinkat(setFd, kAppTemp, AT_REMOVEDIR);
		if (err == EEXIST)
			return true;
		errno = err;
		syslog(LOG_ERR, "%s:%d Failed to mkdir!! szPath=[%s], errno=[%d/%m]", UPDT_SOURCE,
		       __LINE__, app.c_str(), errno);
		return false;
	}
	// On the disk before anything is moved into it.
	if (fsync(tempFd.get()) != 0 || fsync(setFd) != 0) {
		syslog(LOG_ERR, "%s:%d Failed to sync [%s], errno=[%d/%m]", UPDT_SOURCE, __LINE__,
		       app.c_str(), errno);
		return false;
	}
	return true;
}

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
		if (!MakeApp(setFd.get(), app))
			return;
	}
	// An "@app" found is the user's (or a finished run's) and keeps its mode.
	molb::Fd appFd(openat(setFd.get(), kApp, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
	if (appFd.get() < 0) {
		syslog(LOG_ERR, "%s:%d Failed to open [%s], errno=[%d/%m]", UPDT_SOURCE, __LINE__,
		       app.c_str(), errno);
		return;
	}
	if (renameat(setFd.get(), kFile, appFd.get(), kFile) != 0) {
		syslog(LOG_ERR, "%s:%d Failed to move [%s/%s] to [%s], errno=[%d/%m]", UPDT_SOURCE,
		       __LINE__, set.c_str(), kFile, app.c_str(), errno);
		return;
	}
	// Both folders, before the records that speak for the move go: a power cut after
	// them must not bring the file back where the new build no longer looks.
	if (fsync(appFd.get()) != 0 || fsync(setFd.get()) != 0)
		syslog(LOG_ERR, "%s:%d Failed to sync [%s], errno=[%d/%m]", UPDT_SOURCE, __LINE__,
		       app.c_str(), errno);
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
