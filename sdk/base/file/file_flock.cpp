#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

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
	/* Waited for up to a second per retry, as a try a second apart would wait, but tried
	 * at short intervals: a writer behind another's append takes the lock as soon as it
	 * is free instead of sleeping a whole second. No timer or signal: the caller's own
	 * handlers and alarms stay untouched. An append holds a log's lock for microseconds
	 * (milliseconds on a slow flash), so the pauses grow from a tenth of a millisecond to
	 * one and stay there: a waiter finds it free soon after, and a thousand tries a second
	 * cost little. */
	constexpr int64_t kFirstNs = 100000, kMostNs = 1000000, kSecondNs = 1000000000;
	auto nowNs = [] {
		struct timespec now = {};
		clock_gettime(CLOCK_MONOTONIC, &now);
		return static_cast<int64_t>(now.tv_sec) * kSecondNs + now.tv_nsec;
	};
	const int64_t deadline = nowNs() + static_cast<int64_t>(retries) * kSecondNs;
	for (int64_t pauseNs = kFirstNs;; pauseNs = std::min(pauseNs * 2, kMostNs)) {
		if (flock(fd, LOCK_EX | LOCK_NB) == 0)
			return true;
		const int64_t leftNs = deadline - nowNs();
		if (leftNs <= 0)
			return false;
		struct timespec pause = {0, static_cast<long>(std::min(pauseNs, leftNs))};
		nanosleep(&pause, nullptr);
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
