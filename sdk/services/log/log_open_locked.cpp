#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "holders.h"
#include "log_private.h"

namespace zepalog {

namespace {

int OpenRetried(const char *szPath, int flags)
{
	for (int attempt = 0;; attempt++) {
		/* A link planted at the name is never written through, nor waited for. */
		int fd = open(szPath, flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0600);
		if (fd >= 0 || attempt == kRetries || errno == ELOOP)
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

int OpenLocked(const char *szPath, int flags, bool *pLocked, struct stat *pStat, bool *pExisted)
{
	/* A trim renames its copy over the log while it holds the log's lock: a file found
	 * unlinked once the lock is ours has been replaced, and the new one is opened. */
	for (int round = 0; round < kRetries; round++) {
		molb::Fd fd;
		if (round == 0 && pExisted != nullptr) {
			/* Mostly there: one open tells, and a stat only when it fails. */
			fd.reset(open(szPath, (flags & ~O_CREAT) | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
			struct stat st;
			*pExisted = fd.get() >= 0 || lstat(szPath, &st) == 0;
		}
		if (fd.get() < 0)
			fd.reset(OpenRetried(szPath, flags));
		if (fd.get() < 0)
			return -1;
		*pLocked = LockRetried(fd.get());
		/* A second name could be another file of root's, linked where a user can write. */
		if (fstat(fd.get(), pStat) != 0 || !S_ISREG(pStat->st_mode) || pStat->st_nlink > 1) {
			if (*pLocked)
				flock(fd.get(), LOCK_UN);
			*pLocked = false;
			return -1;
		}
		if (pStat->st_nlink > 0 || !*pLocked)
			return fd.release();
		flock(fd.get(), LOCK_UN);
	}
	*pLocked = false;
	return -1;
}

} // namespace zepalog
