/* For the writers of data files in every layer (the crontab, the backup sets, the event
 * logs): the exclusive flock of a file as it is now. A writer that replaces such a file
 * renames a new one over it, so a file found unlinked once its lock is ours has been
 * replaced while we waited: it is let go and the file now at the path is locked. */
#ifndef MOLB_FILE_FLOCK_H
#define MOLB_FILE_FLOCK_H

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "holders.h"

namespace molb {

class FileFlock {
public:
	struct How {
		/* Open flags; O_NOFOLLOW, O_NONBLOCK and O_CLOEXEC are always added. */
		int flags = O_RDONLY;
		/* The mode of a file that O_CREAT makes. */
		mode_t mode = 0600;
		/* A failed open tried again this many times, a second apart (never a link). */
		int openRetries = 0;
		/* -1 waits for the lock; else it is waited for up to this many seconds, tried at
		 * short intervals so that it is taken soon after it is freed, the file then
		 * staying open without it. */
		int lockRetries = -1;
		/* Replacements followed before giving up. */
		int rounds = 100;
	};

	FileFlock() = default;
	~FileFlock() { Release(); }
	FileFlock(const FileFlock &) = delete;
	FileFlock &operator=(const FileFlock &) = delete;

	/* Opens and locks the file at path. 0: open, Locked() telling whether the lock is
	 * held (it is unless lockRetries ran out). -1 with errno, nothing held: no file
	 * (ENOENT), a link (ELOOP), not a regular file with one name (EINVAL: a second name
	 * could be another of root's files linked where a user can write), or replaced more
	 * often than rounds (EAGAIN). */
	int Take(const char *szPath, const How &how);
	int Take(const char *szPath) { return Take(szPath, How()); }

	int Fd() const { return fd_.get(); }
	bool Held() const { return static_cast<bool>(fd_); }
	bool Locked() const { return locked_; }
	/* The status of the file held, as it was once locked. */
	const struct stat &Stat() const { return st_; }
	/* Whether the open with O_CREAT made the file. */
	bool Created() const { return created_; }

	/* Lets the lock go; the file stays open. */
	void Unlock();
	/* Lets the lock go, then closes. */
	void Release();

private:
	molb::Fd fd_;
	bool locked_ = false;
	bool created_ = false;
	struct stat st_ {};
};

} // namespace molb

#endif
