#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_flock.h"

namespace molb {

namespace {

constexpr int kAlways = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

int OpenRetried(const char *szPath, const FileFlock::How &how, bool *pCreated)
{
	for (int attempt = 0;; attempt++) {
		int fd = -1;
		if (how.flags & O_CREAT) {
			/* Mostly there: one open tells whether this one makes it. */
			fd = open(szPath, (how.flags & ~O_CREAT) | kAlways);
			if (fd < 0 && errno == ENOENT) {
				fd = open(szPath, how.flags | kAlways, how.mode);
				*pCreated = fd >= 0;
			}
		} else {
			fd = open(szPath, how.flags | kAlways);
		}
		/* A link planted at the name is never written through, nor waited for. */
		if (fd >= 0 || attempt >= how.openRetries || errno == ELOOP)
			return fd;
		sleep(1);
	}
}

bool LockRetried(int fd, int retries)
{
	if (retries < 0) {
		int rc;
		do
			rc = flock(fd, LOCK_EX);
		while (rc != 0 && errno == EINTR);
		return rc == 0;
	}
	for (int attempt = 0;; attempt++) {
		if (flock(fd, LOCK_EX | LOCK_NB) == 0)
			return true;
		if (attempt >= retries)
			return false;
		sleep(1);
	}
}

} // namespace

int FileFlock::Take(const char *szPath, const How &how)
{
	Release();
	created_ = false;
	for (int round = 0; round < how.rounds; round++) {
		bool created = false;
		fd_.reset(OpenRetried(szPath, how, &created));
		created_ = created_ || (round == 0 && created);
		if (!fd_)
			return -1;
		locked_ = LockRetried(fd_.get(), how.lockRetries);
		const bool stated = fstat(fd_.get(), &st_) == 0;
		if (!stated || !S_ISREG(st_.st_mode) || st_.st_nlink > 1) {
			const int err = stated ? EINVAL : errno;
			Release();
			errno = err;
			return -1;
		}
		/* Without its lock nothing waited: the file is the one at the path. */
		if (st_.st_nlink > 0 || !locked_)
			return 0;
		Release();
	}
	errno = EAGAIN;
	return -1;
}

void FileFlock::Unlock()
{
	if (locked_)
		flock(fd_.get(), LOCK_UN);
	locked_ = false;
}

void FileFlock::Release()
{
	Unlock();
	fd_.reset();
}

} // namespace molb
