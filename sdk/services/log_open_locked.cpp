/*
 * Opens a log file and takes its exclusive flock, retrying each step with one-second pauses, then
 * checks that the locked file is still the one the path names. *pLocked tells the caller whether
 * the lock is held; once the file is open, its descriptor is returned either way.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "log_private.h"

namespace zepalog {

namespace {

int OpenRetried(const char *szPath, int flags)
{
	for (int attempt = 0;; attempt++) {
		// The file is created with mode 0600 when flags include O_CREAT.
		int fd = open(szPath, flags | O_NONBLOCK | O_CLOEXEC, 0600);
		if (fd >= 0 || attempt == kRetries)
			return fd;
		sleep(1);
	}
}

bool LockRetried(int fd)
{
	for (int attempt = 0;; attempt++) {
		if (flock(fd, LOCK_EX | LOCK_NB) == 0)
			return true;
		if (attempt == kRetries)
			return false;
		sleep(1);
	}
}

} // namespace

int OpenLocked(const char *szPath, int flags, bool *pLocked)
{
	*pLocked = false;
	/* A trim that replaced the file while we waited for its lock: open the new one. */
	for (int round = 0; round < kRetries; round++) {
		Fd fd(OpenRetried(szPath, flags));
		if (fd.fd < 0)
			return -1;
		struct stat st;
		if (fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode))
			return -1;
		if (!LockRetried(fd.fd))
			return fd.Release();
		struct stat named;
		// Same device and inode means no rename put another file under the path after the open, so
		// the lock covers the live log.
		if (stat(szPath, &named) == 0 && named.st_dev == st.st_dev && named.st_ino == st.st_ino) {
			*pLocked = true;
			return fd.Release();
		}
	}
	// In every one of the kRetries rounds, the path had been replaced.
	return -1;
}

} // namespace zepalog
