#include <errno.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include "account_txn.h"
#include "error_state.h"
#include "file_txn.h"
#include "molb_file.h"
#include "molb_proc.h"
#include "netbkp_private.h"

namespace netbkp {

namespace {

constexpr char kStopped = 's';
constexpr char kStopFailed = 'f';
constexpr char kGo = 'g';
constexpr int kStartFailed = 1;

void LogStopFailed(int line)
{
	syslog(LOG_ERR, "%s %s(%d): failed to stop S84rsyncd.sh.", kSetSource,
	       "ZEPANetBackupSetServerPasswd", line);
}

void LogStartFailed(int line)
{
	syslog(LOG_ERR, "%s:%d(%s): failed to start S84rsyncd.sh.", kSetSource, line,
	       "ZEPANetBackupSetServerPasswd");
}

bool StartDaemon()
{
	sleep(2);
	return ZEPAProcExec(kScript, "start") >= 0;
}

/* Only _exit from here: the caller's atexit handlers and stdio buffers are not ours. */
[[noreturn]] void Guard(int fd)
{
	/* The caller's files and locks stay the caller's: a lock or record held open here
	 * would outlive it. A group kill of the caller does not reach here. */
	closelog();
	MOLBFileLockCloseAll();
	if (fd > 3)
		close_range(3, static_cast<unsigned>(fd) - 1, 0);
	close_range(static_cast<unsigned>(fd) + 1, ~0U, 0);
	setsid();
	char c = ZEPAProcExec(kScript, "stop") < 0 ? kStopFailed : kStopped;
	send(fd, &c, 1, MSG_NOSIGNAL);
	ssize_t n;
	do
		n = recv(fd, &c, 1, 0);
	while (n < 0 && errno == EINTR);
	const bool orphaned = n != 1;
	/* held up to the start, so that no next change stops the daemon meanwhile */
	bool locked = false;
	if (orphaned) {
		/* the account change the caller died in, with the copies its rewrites were
		 * writing; the account locks before the rsync lock, as every change takes them */
		molb::FileTxnForget();
		if (zepa_accounts::AccountTxnRecover() < 0)
			syslog(LOG_ERR, "%s:%d cannot finish a change cut off (0x%04X)", kSetSource, __LINE__,
			       MOLBErrorGet());
		locked = MOLBFileLock(MOLB_LOCK_RSYNC | MOLB_LOCK_EX, kLockSeconds) == 0;
	}
	bool started = StartDaemon();
	if (!started && orphaned)
		LogStartFailed(__LINE__);
	if (locked)
		MOLBFileUnlock(MOLB_LOCK_RSYNC);
	_exit(started ? 0 : kStartFailed);
}

} // namespace

void DaemonGuard::Stop()
{
	MOLBErrorKept kept;
	stopped_ = true;
	int sv[2];
	if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0) {
		pid_ = fork();
		if (pid_ == 0) {
			close(sv[0]);
			Guard(sv[1]);
		}
		close(sv[1]);
		if (pid_ > 0)
			fd_ = sv[0];
		else
			close(sv[0]);
	}
	if (pid_ <= 0) {
		pid_ = -1;
		if (ZEPAProcExec(kScript, "stop") < 0)
			LogStopFailed(__LINE__);
		return;
	}
	char c = 0;
	ssize_t n;
	do
		n = recv(fd_, &c, 1, 0);
	while (n < 0 && errno == EINTR);
	if (n != 1 || c != kStopped)
		LogStopFailed(__LINE__);
}

void DaemonGuard::Start()
{
	if (!stopped_)
		return;
	stopped_ = false;
	MOLBErrorKept kept;
	if (pid_ < 0) {
		if (!StartDaemon())
			LogStartFailed(__LINE__);
		return;
	}
	const char go = kGo;
	bool told = send(fd_, &go, 1, MSG_NOSIGNAL) == 1;
	close(fd_);
	fd_ = -1;
	int status = 0;
	pid_t reaped;
	do
		reaped = waitpid(pid_, &status, 0);
	while (reaped < 0 && errno == EINTR);
	pid_ = -1;
	/* reaped by the system (SIGCHLD ignored): the guard's word is lost, not its work */
	if (reaped < 0 && errno == ECHILD && told)
		return;
	if (told && WIFEXITED(status) && WEXITSTATUS(status) == 0)
		return;
	/* a guard that died before its start leaves the start to us */
	if (!told || !WIFEXITED(status) || WEXITSTATUS(status) != kStartFailed) {
		if (StartDaemon())
			return;
	}
	LogStartFailed(__LINE__);
}

} // namespace netbkp
