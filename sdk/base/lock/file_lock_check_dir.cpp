#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "error_state.h"
#include "file_lock_table.h"
#include "molb_file.h"

namespace {

/* The directory without its '/': lstat and open must see a symlink, not its target. */
constexpr char kDir[] = "/tmp/lock";
static_assert(sizeof kDir == sizeof MOLB_LOCK_DIR - 1);

/* /tmp is shared with every user: a directory that anyone but us could have made or
 * could change (or a link to one) would let them choose what the lock files are. */
bool IsTrusted(const struct stat &st)
{
	return S_ISDIR(st.st_mode) && (st.st_uid == 0 || st.st_uid == geteuid()) &&
	       (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

int MakeDir()
{
	/* another process's first lock made it meanwhile: judged as found */
	if (mkdir(kDir, 0700) != 0)
		return errno == EEXIST ? 0 : -1;
	/* chmod after mkdir so that the mode does not depend on the umask */
	int fd = open(kDir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	if (fd < 0)
		return -1;
	int rc = fchmod(fd, 0755);
	int savedErrno = errno;
	close(fd);
	errno = savedErrno;
	return rc;
}

/* A missing lock file is made empty; nothing that exists under its name is opened. */
bool IsLockFile(const char *szPath)
{
	struct stat st;
	if (lstat(szPath, &st) == 0)
		return S_ISREG(st.st_mode);
	if (errno != ENOENT)
		return false;
	int fd = open(szPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
	if (fd >= 0) {
		close(fd);
		return true;
	}
	return errno == EEXIST && lstat(szPath, &st) == 0 && S_ISREG(st.st_mode);
}

}

int32_t MOLBFileLockCheckDir(void)
{
	struct stat st;
	if (lstat(kDir, &st) != 0 && (MakeDir() != 0 || lstat(kDir, &st) != 0)) {
		MOLB_SET_ERROR(MOLB_ERR_LOCK_DIR);
		return -1;
	}
	if (!IsTrusted(st)) {
		errno = EPERM;
		return MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_LOCK_DIR,
		                      "%s:%d %s is not a directory of root's alone (uid=%u, mode=0%o)",
		                      kDir, (unsigned)st.st_uid, (unsigned)(st.st_mode & 07777));
	}
	for (MOLBFileLockEntry *row = gMOLBFileLockTable; row->bit != 0; row++) {
		if (IsLockFile(row->path))
			continue;
		return MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_OPEN, "%s:%d %s is not a lock file", row->path);
	}
	return 0;
}
