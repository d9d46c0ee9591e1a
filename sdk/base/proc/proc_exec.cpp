#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "error_state.h"
#include "fault_sim.h"
#include "molb_file.h"
#include "molb_proc.h"

namespace {

/* With SA_NOCLDWAIT or SIG_IGN on SIGCHLD the kernel reaps the child itself and its
 * status is lost, so both are lifted for the run and the caller's action put back. */
class ChildStatusKept {
public:
	ChildStatusKept()
	{
		if (sigaction(SIGCHLD, nullptr, &saved_) != 0)
			return;
		bool ignored = !(saved_.sa_flags & SA_SIGINFO) && saved_.sa_handler == SIG_IGN;
		if (!(saved_.sa_flags & SA_NOCLDWAIT) && !ignored)
			return;
		struct sigaction action = saved_;
		action.sa_flags &= ~SA_NOCLDWAIT;
		if (ignored)
			action.sa_handler = SIG_DFL;
		changed_ = sigaction(SIGCHLD, &action, nullptr) == 0;
	}
	~ChildStatusKept()
	{
		if (changed_)
			sigaction(SIGCHLD, &saved_, nullptr);
	}
	ChildStatusKept(const ChildStatusKept &) = delete;
	ChildStatusKept &operator=(const ChildStatusKept &) = delete;

private:
	struct sigaction saved_ {};
	bool changed_ = false;
};

/* Only _exit from here: the caller's atexit handlers and stdio buffers are not ours. */
[[noreturn]] void RunChild(char *const argv[], pid_t parent)
{
	/* The caller waits for the command: one killed meanwhile takes it along, so that no
	 * command goes on writing after the next operation has cleaned up after the caller.
	 * A daemon it starts forks away and is not touched. */
	if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
		_exit(255);
	int fd = open("/dev/null", O_RDWR);
	if (fd >= 0) {
		dup2(fd, STDIN_FILENO);
		dup2(fd, STDOUT_FILENO);
		dup2(fd, STDERR_FILENO);
		if (fd > STDERR_FILENO)
			close(fd);
	}
	MOLBFileLockCloseAll();
	setsid();
	if (chdir("/") != 0)
		_exit(255);
	clearenv();
	execv(argv[0], argv);
	_exit(255);
}

int32_t Wait(pid_t child)
{
	int status = 0;
	pid_t reaped;
	do
		reaped = waitpid(child, &status, 0);
	while (reaped < 0 && errno == EINTR);
	if (reaped < 0)
		return errno == ECHILD ? 0 : -1; /* reaped by someone else: status unknown */
	return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}

int32_t ZEPAProcExec(const char *szPath, const char *szArg1, const char *szArg2,
                     const char *szArg3, const char *szArg4)
{
	if (!szPath) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	/* execv stops at the first NULL, which ends the argument list as asked */
	char *argv[] = {const_cast<char *>(szPath), const_cast<char *>(szArg1),
	                const_cast<char *>(szArg2), const_cast<char *>(szArg3),
	                const_cast<char *>(szArg4), nullptr};
	int32_t result;
	{
		ChildStatusKept keep;
		const pid_t self = getpid();
		pid_t child = MOLB_FAULT(MOLB_FAULT_FORK) ? -1 : fork();
		if (child == 0)
			RunChild(argv, self);
		result = child < 0 ? -1 : Wait(child);
	}
	if (result == -1)
		MOLB_SET_ERROR(MOLB_ERR_EXEC);
	return result;
}
