#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include "account_txn.h"
#include "molb_file.h"
#include "molb_proc.h"
#include "zepa_netbkp.h"

namespace zepa_accounts {

namespace {

constexpr char kMark[] = "/etc/.zepa_rsyncd_stopped";

/* The start script run by a child that keeps none of this process's descriptors: the
 * daemon outlives it and must not hold a lock, record or index open. */
bool StartDaemon()
{
	pid_t pid = fork();
	if (pid == 0) {
		closelog();
		MOLBFileLockCloseAll();
		close_range(3, ~0U, 0);
		_exit(ZEPAProcExec(ZEPA_RSYNCD_SCRIPT, "start") < 0 ? 1 : 0);
	}
	if (pid < 0)
		return false;
	int status = 0;
	pid_t reaped;
	do
		reaped = waitpid(pid, &status, 0);
	while (reaped < 0 && errno == EINTR);
	/* reaped by the system (SIGCHLD ignored): its word is lost, not its work */
	if (reaped < 0)
		return errno == ECHILD;
	return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

bool StoppedDaemonMark::Set()
{
	if (fd_ >= 0 || geteuid() != 0)
		return fd_ >= 0;
	fd_ = open(kMark, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
	struct stat st;
	if (fd_ < 0 || fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 ||
	    flock(fd_, LOCK_EX | LOCK_NB) != 0) {
		syslog(LOG_ERR, "%s:%d cannot mark the rsync daemon stopped. errno:%d", MOLB_SOURCE,
		       __LINE__, errno);
		Close();
		return false;
	}
	return true;
}

void StoppedDaemonMark::Clear()
{
	if (geteuid() == 0 && unlink(kMark) != 0 && errno != ENOENT)
		syslog(LOG_ERR, "%s:%d cannot remove %s. errno:%d", MOLB_SOURCE, __LINE__, kMark, errno);
	Close();
}

void StoppedDaemonMark::Close()
{
	if (fd_ >= 0)
		close(fd_);
	fd_ = -1;
}

bool StoppedDaemonMark::Left()
{
	struct stat st;
	if (geteuid() != 0 || lstat(kMark, &st) != 0)
		return false;
	/* the holder's lock goes with it; a lock taken here only to look goes with the close */
	int fd = open(kMark, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0)
		return false;
	const bool left = flock(fd, LOCK_SH | LOCK_NB) == 0;
	close(fd);
	return left;
}

void StoppedDaemonMark::Recover()
{
	if (geteuid() != 0)
		return;
	int fd = open(kMark, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0)
		return;
	struct stat st, now;
	/* a live holder starts the daemon itself; a mark removed and made anew meanwhile is
	 * another change's */
	const bool left = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 &&
	                  flock(fd, LOCK_EX | LOCK_NB) == 0 && lstat(kMark, &now) == 0 &&
	                  now.st_dev == st.st_dev && now.st_ino == st.st_ino;
	if (left) {
		if (!StartDaemon())
			syslog(LOG_ERR, "%s:%d failed to start S84rsyncd.sh after a change cut off.",
			       MOLB_SOURCE, __LINE__);
		if (unlink(kMark) != 0)
			syslog(LOG_ERR, "%s:%d cannot remove %s. errno:%d", MOLB_SOURCE, __LINE__, kMark,
			       errno);
	}
	close(fd);
}

} // namespace zepa_accounts
