#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include "account_txn.h"
#include "error_state.h"
#include "file_lock_held.h"
#include "file_txn.h"
#include "molb_file.h"
#include "molb_proc.h"
#include "netbkp_private.h"
#include "zepa_netbkp.h"

namespace netbkp {

namespace {

/* The daemon stopped and started around a change by a child process of its own (the
 * guard), so that it runs again however the caller ends: the guard stops it, waits for
 * the caller to finish, then starts it after a pause of 2 seconds. When the caller dies
 * first (a kill) the guard first finishes the change left behind (the account change the
 * two files belong to), so that the daemon starts on the old accounts or the new. Without
 * a guard (no fork) the caller stops and starts the daemon itself. Whoever is to start it
 * holds the stopped daemon's mark meanwhile: when both die, the next account operation
 * starts it. */
class DaemonGuard {
public:
	DaemonGuard() = default;
	~DaemonGuard() { Start(); }
	DaemonGuard(const DaemonGuard &) = delete;
	DaemonGuard &operator=(const DaemonGuard &) = delete;

	/* Returns once the daemon has been stopped. */
	void Stop();
	/* Returns once the daemon has been started again; nothing when not stopped. */
	void Start();

private:
	pid_t pid_ = -1;
	int fd_ = -1;
	bool stopped_ = false;
	zepa_accounts::StoppedDaemonMark mark_;
};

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
	zepa_accounts::StoppedDaemonMark mark;
	mark.Set();
	char c = ZEPAProcExec(kScript, "stop") < 0 ? kStopFailed : kStopped;
	send(fd, &c, 1, MSG_NOSIGNAL);
	ssize_t n;
	do
		n = recv(fd, &c, 1, 0);
	while (n < 0 && errno == EINTR);
	const bool orphaned = n != 1;
	/* held up to the start, so that no next change stops the daemon meanwhile */
	molb::FileLockHeld lock;
	if (orphaned) {
		/* the account change the caller died in, with the copies its rewrites were
		 * writing; the account locks before the rsync lock, as every change takes them */
		molb::FileTxnForget();
		if (zepa_accounts::AccountTxnRecover() < 0)
			syslog(LOG_ERR, "%s:%d cannot finish a change cut off (0x%04X)", kSetSource, __LINE__,
			       MOLBErrorGet());
		lock.Take(MOLB_LOCK_RSYNC | MOLB_LOCK_EX, kLockSeconds);
	}
	bool started = StartDaemon();
	if (!started && orphaned)
		LogStartFailed(__LINE__);
	mark.Clear();
	/* _exit runs no destructor */
	lock.Release();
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
		mark_.Set();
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
		mark_.Clear();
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
	/* a guard that died before its start leaves the start, and its mark, to us */
	const bool tried = told && WIFEXITED(status) && WEXITSTATUS(status) == kStartFailed;
	const bool started = !tried && StartDaemon();
	mark_.Clear();
	if (!started)
		LogStartFailed(__LINE__);
}

} // namespace netbkp

namespace {

using netbkp::kConf;

constexpr char kSecretsLine[] = "secrets file = /etc/rsyncd.secrets";

bool IsSecret(const char *szSecret)
{
	return szSecret[0] != '\0' && strpbrk(szSecret, "\r\n") == NULL;
}

int SetSecretsFileLine()
{
	char szLine[256] = {};
	int32_t rc = MOLBFileGetLine(kConf, kSecretsLine, szLine, sizeof szLine, 0);
	if (rc < 0) {
		syslog(LOG_ERR, "%s %s(%d): MOLBFileGetLine(szFile=[%s], szKey=[%s]) failed", MOLB_SOURCE,
		       "ZEPANetBackupSetServerPasswd", __LINE__, kConf, kSecretsLine);
		return -1;
	}
	if (rc == 0 && MOLBFileAddLine(kConf, NULL, kSecretsLine, OP_ADD_AFTER) < 0) {
		syslog(LOG_ERR, "%s %s(%d): MOLBFileAddLine(szFile=[%s], szLine=[%s]) failed", MOLB_SOURCE,
		       "ZEPANetBackupSetServerPasswd", __LINE__, kConf, kSecretsLine);
		return -1;
	}
	return 0;
}

int ChangeFiles(const char *szOldName, const char *szNewName, const char *szSecret, int op)
{
	if (NetBackupSetAuthUser(szOldName, szNewName, op) != 0 || SetSecretsFileLine() != 0)
		return -1;
	if (op == 3)
		return NetBackupDelSecret(szOldName);
	return NetBackupSetRsyncdSecrets(szOldName, szNewName, szSecret);
}

}

int ZEPANetBackupSetServerPasswd(const char *szOldName, const char *szNewName,
                                 const char *szSecret, int op)
{
	bool given = (op == 1 && szNewName != NULL && szSecret != NULL) ||
	             (op == 2 && szOldName != NULL && szNewName != NULL && szSecret != NULL) ||
	             (op == 3 && szOldName != NULL);
	if (!given) {
		syslog(LOG_ERR, "%s %s(%d) : bad parameters", MOLB_SOURCE, __func__, __LINE__);
		return -1;
	}
	if (op == 1)
		szOldName = NULL;
	if (op == 3)
		szNewName = szSecret = NULL;
	szOldName = netbkp::AsAccount(szOldName);
	szNewName = netbkp::AsAccount(szNewName);
	/* Refused before the daemon stops: nothing of a bad change is written. */
	if ((szOldName != NULL && !netbkp::IsAccountName(szOldName)) ||
	    (szNewName != NULL && !netbkp::IsAccountName(szNewName)) ||
	    (szSecret != NULL && (!IsSecret(szSecret) ||
	                          strlen(szNewName) + 1 + strlen(szSecret) >= netbkp::kSecretLineSize))) {
		syslog(LOG_ERR, "%s %s(%d) : bad parameters", MOLB_SOURCE, __func__, __LINE__);
		return -1;
	}

	/* both files are account files: a user change cut off is finished first, so that its
	 * roll-back never undoes this one, and none runs meanwhile */
	zepa_accounts::AccountLock accounts;
	if (accounts.Take(MOLB_LOCK_ACCOUNTS, MOLB_LOCK_EX) < 0) {
		syslog(LOG_ERR, "%s %s(%d): the account locks are busy", MOLB_SOURCE, __func__, __LINE__);
		return -1;
	}
	/* the rsync lock, held for the whole change: two changes of the files at once would
	 * each write its own over the other's */
	molb::FileLockHeld lock;
	if (lock.Take(MOLB_LOCK_RSYNC | MOLB_LOCK_EX, netbkp::kLockSeconds) != 0) {
		syslog(LOG_ERR, "%s %s(%d): failed to lock rsync accounts (0x%04X)", MOLB_SOURCE, __func__,
		       __LINE__, MOLBErrorGet());
		return -1;
	}
	netbkp::DaemonGuard daemon;
	daemon.Stop();
	/* the files are account files: one change of the account set, joined inside a user
	 * change, so that one record and one set of copies ever names them */
	zepa_accounts::AccountChange change;
	if (change.Begin() != 0) {
		syslog(LOG_ERR, "%s %s(%d): cannot begin the change (0x%04X)", MOLB_SOURCE, __func__,
		       __LINE__, MOLBErrorGet());
		return -1;
	}
	int rc = ChangeFiles(szOldName, szNewName, szSecret, op);
	if (rc == 0 && change.Commit() != 0)
		rc = -1;
	change.RollBack();
	daemon.Start();
	return rc;
}
