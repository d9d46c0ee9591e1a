#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fault_sim.h"
#include "molb_error.h"
#include "molb_file.h"
#include "molb_proc.h"
#include "testkit.h"

namespace {

const char kSh[] = "/bin/sh";

std::string Read(const std::string &path)
{
	return testkit::ReadFile(path).value_or("<missing>");
}

TEST(ProcExec, ExitStatusOfTheProgram)
{
	EXPECT_EQ(ZEPAProcExec("/bin/true"), 0);
	EXPECT_EQ(ZEPAProcExec(kSh, "-c", "exit 3"), 3);
	EXPECT_EQ(ZEPAProcExec(kSh, "-c", "exit 255"), 255);
	EXPECT_EQ(MOLBErrorGet(), 0);
}

TEST(ProcExec, ProgramThatCannotRunGives255WithoutACode)
{
	EXPECT_EQ(ZEPAProcExec("/no/such/program"), 255);
	EXPECT_EQ(ZEPAProcExec("/etc"), 255);
	// no search of PATH: a bare name is a path relative to "/"
	EXPECT_EQ(ZEPAProcExec("true"), 255);
	EXPECT_EQ(MOLBErrorGet(), 0);
}

TEST(ProcExec, NullProgramIsABadParameter)
{
	EXPECT_EQ(ZEPAProcExec(nullptr), -1);
	EXPECT_EQ(MOLBErrorGet(), 0x0D00);
}

TEST(ProcExec, FailedExecRunsNoAtExitHandlerAndFlushesNothing)
{
	FILE *pending = fopen("/tmp/pending", "w");
	ASSERT_NE(pending, nullptr);
	setvbuf(pending, nullptr, _IOFBF, 4096);
	fputs("once", pending);
	atexit([] { testkit::WriteFile("/tmp/atexit", "ran"); });
	EXPECT_EQ(ZEPAProcExec("/no/such/program"), 255);
	EXPECT_FALSE(testkit::Exists("/tmp/atexit"));
	ASSERT_EQ(fclose(pending), 0);
	EXPECT_EQ(Read("/tmp/pending"), "once");
	unlink("/tmp/atexit"); // this process's own exit writes it
}

TEST(ProcExec, ProgramKilledBySignal)
{
	EXPECT_EQ(ZEPAProcExec(kSh, "-c", "kill -KILL $$"), -1);
	EXPECT_EQ(MOLBErrorGet(), 0x2A00);
	EXPECT_STREQ(MOLBErrorGetFile(), "proc_exec");
}

// A caller killed while it waits takes its command along: nothing the command would still
// write lands after the caller is gone (the next operation may already have cleaned up).
// A daemon the command starts in the background is left running.
TEST(ProcExec, CallerKilledTakesItsCommandAlong)
{
	struct Case {
		const char *script, *late;
		bool lands;
	} cases[] = {
		{"sleep 1; echo late > /tmp/late", "/tmp/late", false},
		{"(sleep 1; echo away > /tmp/away) & exit 0", "/tmp/away", true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.script);
		pid_t caller = fork();
		ASSERT_GE(caller, 0);
		if (caller == 0) {
			ZEPAProcExec(kSh, "-c", c.script);
			pause();
			_exit(0);
		}
		usleep(200 * 1000);
		kill(caller, SIGKILL);
		waitpid(caller, nullptr, 0);
		for (int i = 0; i < 40 && !testkit::Exists(c.late); i++)
			usleep(50 * 1000);
		EXPECT_EQ(testkit::Exists(c.late), c.lands);
		unlink(c.late);
	}
}

TEST(ProcExec, ForkFailure)
{
	MOLBFaultSimSet(MOLB_FAULT_FORK, 1, EAGAIN, 1);
	EXPECT_EQ(ZEPAProcExec("/bin/true"), -1);
	EXPECT_EQ(MOLBErrorGet(), 0x2A00);
	EXPECT_EQ(ZEPAProcExec("/bin/true"), 0);
}

// A caller that ignores SIGCHLD, or sets SA_NOCLDWAIT, still gets the real status, and
// its action is put back afterwards.
TEST(ProcExec, StatusIsKeptWhenTheCallerIgnoresChildren)
{
	struct Case {
		void (*handler)(int);
		int flags;
	};
	for (Case c : {Case{SIG_IGN, 0}, Case{SIG_DFL, SA_NOCLDWAIT}, Case{SIG_IGN, SA_NOCLDWAIT}}) {
		struct sigaction action {};
		action.sa_handler = c.handler;
		action.sa_flags = c.flags;
		ASSERT_EQ(sigaction(SIGCHLD, &action, nullptr), 0);
		EXPECT_EQ(ZEPAProcExec(kSh, "-c", "exit 7"), 7);
		EXPECT_EQ(ZEPAProcExec(kSh, "-c", "kill -KILL $$"), -1);
		struct sigaction after {};
		ASSERT_EQ(sigaction(SIGCHLD, nullptr, &after), 0);
		EXPECT_EQ(after.sa_handler, c.handler);
		EXPECT_EQ(after.sa_flags & SA_NOCLDWAIT, c.flags);
	}
}

TEST(ProcExec, WaitGoesOnAfterAnInterruption)
{
	struct sigaction action {};
	action.sa_handler = [](int) {};
	action.sa_flags = 0; // no SA_RESTART: waitpid sees EINTR
	ASSERT_EQ(sigaction(SIGALRM, &action, nullptr), 0);
	itimerval timer{{0, 20000}, {0, 20000}};
	ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);
	EXPECT_EQ(ZEPAProcExec(kSh, "-c", "sleep 0.3; exit 4"), 4);
	timer = {};
	setitimer(ITIMER_REAL, &timer, nullptr);
}

// Someone else reaped the child (here a signal handler of the caller's, while the wait
// was interrupted): the status is lost, which counts as success, not as a failure.
volatile sig_atomic_t gReapedElsewhere = 0;

TEST(ProcExec, ChildReapedElsewhereGivesZero)
{
	struct sigaction action {};
	// Tries until the child exists: a slow start (qemu under load) may come after the
	// first tick.
	action.sa_handler = [](int) {
		int saved = errno;
		if (!gReapedElsewhere) {
			int rc;
			while ((rc = waitpid(-1, nullptr, 0)) < 0 && errno == EINTR) {
			}
			if (rc > 0)
				gReapedElsewhere = 1;
		}
		errno = saved;
	};
	action.sa_flags = 0; // no SA_RESTART: the runner's wait sees EINTR and waits again
	ASSERT_EQ(sigaction(SIGALRM, &action, nullptr), 0);
	itimerval timer{{0, 20000}, {0, 20000}};
	ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);
	MOLBErrorSet(0);
	EXPECT_EQ(ZEPAProcExec(kSh, "-c", "sleep 1; exit 4"), 0);
	EXPECT_EQ(MOLBErrorGet(), 0);
	itimerval off{};
	setitimer(ITIMER_REAL, &off, nullptr);
	EXPECT_TRUE(gReapedElsewhere);
}

TEST(ProcExec, StandardStreamsGoToDevNull)
{
	// the caller's own stdout and stderr are files here: nothing may reach them
	fflush(stdout);
	fflush(stderr);
	int savedOut = dup(1), savedErr = dup(2);
	int out = open("/tmp/caller.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
	ASSERT_GE(out, 0);
	dup2(out, 1);
	dup2(out, 2);
	close(out);
	int rc = ZEPAProcExec(kSh, "-c",
	                      "echo out; echo err >&2; read line; echo \"[$line]\" > /tmp/in; "
	                      "echo \"$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\" > /tmp/fds");
	dup2(savedOut, 1);
	dup2(savedErr, 2);
	close(savedOut);
	close(savedErr);
	EXPECT_EQ(rc, 0);
	EXPECT_EQ(Read("/tmp/caller.out"), "");
	EXPECT_EQ(Read("/tmp/in"), "[]\n");
	EXPECT_EQ(Read("/tmp/fds"), "/dev/null\n/dev/null\n/dev/null\n");
}

// A caller whose standard input is closed gets /dev/null as descriptor 0 from open():
// it must not be closed after the dup2 calls.
TEST(ProcExec, DevNullOpenedAsDescriptorZero)
{
	int savedIn = dup(0);
	close(0);
	int rc = ZEPAProcExec(kSh, "-c", "echo \"$(readlink /proc/$$/fd/0 /proc/$$/fd/1)\" > /tmp/fds");
	dup2(savedIn, 0);
	close(savedIn);
	EXPECT_EQ(rc, 0);
	EXPECT_EQ(Read("/tmp/fds"), "/dev/null\n/dev/null\n");
}

TEST(ProcExec, EmptyEnvironmentRootDirectoryOwnSession)
{
	setenv("ZEPA_MARK", "1", 1);
	ASSERT_EQ(chdir("/tmp"), 0);
	EXPECT_EQ(ZEPAProcExec(kSh, "-c",
	                       "cat /proc/$$/environ > /tmp/env; readlink /proc/$$/cwd > /tmp/cwd; "
	                       "cat /proc/$$/stat > /tmp/stat"),
	          0);
	EXPECT_EQ(Read("/tmp/env"), "");
	EXPECT_EQ(Read("/tmp/cwd"), "/\n");
	// fields 1 (pid) and 6 (session): a session leader has both equal
	int pid = 0, ppid = 0, pgrp = 0, session = 0;
	ASSERT_EQ(sscanf(Read("/tmp/stat").c_str(), "%d (sh) %*c %d %d %d", &pid, &ppid, &pgrp,
	                 &session),
	          4);
	EXPECT_EQ(session, pid);
	EXPECT_EQ(pgrp, pid);
	EXPECT_NE(session, getsid(0));
}

TEST(ProcExec, ArgumentsReachTheProgramUnchanged)
{
	const char *script = "printf '%s|' \"$0\" \"$@\" > /tmp/args";
	struct Case {
		int rc;
		const char *expected;
	};
	// zero to four arguments; the first NULL ends the list
	EXPECT_EQ(ZEPAProcExec(kSh), 0); // reads its commands from /dev/null
	EXPECT_EQ(ZEPAProcExec(kSh, "-c", script), 0);
	EXPECT_EQ(Read("/tmp/args"), "/bin/sh|");
	EXPECT_EQ(ZEPAProcExec(kSh, "-c", script, "a b"), 0);
	EXPECT_EQ(Read("/tmp/args"), "a b|");
	EXPECT_EQ(ZEPAProcExec(kSh, "-c", script, "$HOME;`id`", "'\"*"), 0);
	EXPECT_EQ(Read("/tmp/args"), "$HOME;`id`|'\"*|");
	EXPECT_EQ(ZEPAProcExec(kSh, "-c", script, nullptr, "dropped"), 0);
	EXPECT_EQ(Read("/tmp/args"), "/bin/sh|");
}

TEST(ProcExec, HeldLockStaysWithTheCaller)
{
	ASSERT_EQ(MOLBFileLock(0x806, 5), 0);
	// the child holds no lock descriptor, cannot take the lock, and cannot release it
	EXPECT_EQ(ZEPAProcExec(kSh, "-c",
	                       "for f in /proc/$$/fd/*; do readlink $f; done > /tmp/fds; "
	                       "flock -u /tmp/lock/lock_zepainfo true; "
	                       "flock -n -x /tmp/lock/lock_zepainfo true"),
	          1);
	EXPECT_EQ(Read("/tmp/fds").find("/tmp/lock/"), std::string::npos);
	EXPECT_NE(testkit::Shell("flock -n -s /tmp/lock/lock_zepainfo true"), 0);
	EXPECT_EQ(MOLBFileUnlock(0x800), 0);
	EXPECT_EQ(testkit::Shell("flock -n -x /tmp/lock/lock_zepainfo true"), 0);
}

TEST(MemRealloc, GrowShrinkAndFree)
{
	char *block = static_cast<char *>(MOLBMemRealloc(nullptr, 8));
	ASSERT_NE(block, nullptr);
	memcpy(block, "abcdefg", 8);
	block = static_cast<char *>(MOLBMemRealloc(block, 4096));
	ASSERT_NE(block, nullptr);
	EXPECT_STREQ(block, "abcdefg");
	block = static_cast<char *>(MOLBMemRealloc(block, 4));
	ASSERT_NE(block, nullptr);
	EXPECT_EQ(memcmp(block, "abcd", 4), 0);
	EXPECT_EQ(MOLBMemRealloc(block, 0), nullptr); // freed: the leak checker would see it
	EXPECT_EQ(MOLBMemRealloc(nullptr, 0), nullptr);
}

TEST(MemRealloc, FailureFreesTheOldBlock)
{
	void *block = MOLBMemRealloc(nullptr, 16);
	ASSERT_NE(block, nullptr);
	MOLBFaultSimSet(MOLB_FAULT_ALLOC, 1, ENOMEM, 1);
	EXPECT_EQ(MOLBMemRealloc(block, 32), nullptr);
	block = MOLBMemRealloc(nullptr, 16);
	ASSERT_NE(block, nullptr);
	EXPECT_EQ(MOLBMemRealloc(block, -1), nullptr); // a size that cannot be: as a failure
	EXPECT_EQ(MOLBErrorGet(), 0);
}

TEST(CheckAndRealloc, AllocatesZeroedThenGrowsOnlyWhenNeeded)
{
	void *data = nullptr;
	int32_t alloc = 0;
	ASSERT_EQ(ZEPACheckAndRealloc(&data, &alloc, 100), 0);
	ASSERT_NE(data, nullptr);
	EXPECT_EQ(alloc, 100);
	EXPECT_EQ(std::string(static_cast<char *>(data), 100), std::string(100, '\0'));
	memset(data, 'x', 100);

	void *before = data;
	EXPECT_EQ(ZEPACheckAndRealloc(&data, &alloc, 50), 0);
	EXPECT_EQ(data, before);
	EXPECT_EQ(alloc, 100);
	// a need equal to the size is met: nothing is allocated
	MOLBFaultSimSet(MOLB_FAULT_ALLOC, 1, ENOMEM, -1);
	EXPECT_EQ(ZEPACheckAndRealloc(&data, &alloc, 100), 0);
	MOLBFaultSimReset();
	EXPECT_EQ(data, before);
	EXPECT_EQ(alloc, 100);

	EXPECT_EQ(ZEPACheckAndRealloc(&data, &alloc, 200), 0);
	EXPECT_EQ(alloc, 200);
	EXPECT_EQ(std::string(static_cast<char *>(data), 100), std::string(100, 'x'));
	static_cast<char *>(data)[199] = 'y'; // the whole size is usable
	free(data);
}

TEST(CheckAndRealloc, BadParametersLeaveTheBufferAlone)
{
	void *data = malloc(10);
	int32_t alloc = 10;
	struct Case {
		void **ppData;
		int32_t *pcbAlloc;
		int32_t need;
	};
	for (Case c : {Case{nullptr, &alloc, 20}, Case{&data, nullptr, 20}, Case{&data, &alloc, 0},
	               Case{&data, &alloc, -1}, Case{&data, &alloc, INT32_MIN}}) {
		MOLBErrorSet(0);
		EXPECT_EQ(ZEPACheckAndRealloc(c.ppData, c.pcbAlloc, c.need), -1) << c.need;
		EXPECT_EQ(MOLBErrorGet(), 0x0D00);
	}
	alloc = 0; // a buffer whose size is not known
	EXPECT_EQ(ZEPACheckAndRealloc(&data, &alloc, 20), -1);
	EXPECT_EQ(MOLBErrorGet(), 0x0D00);
	alloc = -5;
	EXPECT_EQ(ZEPACheckAndRealloc(&data, &alloc, 20), -1);
	EXPECT_EQ(MOLBErrorGet(), 0x0D00);
	memset(data, 0, 10); // still the caller's, still valid
	free(data);
}

TEST(CheckAndRealloc, OutOfMemoryOnFirstAllocation)
{
	testkit::Syslog log;
	void *data = nullptr;
	int32_t alloc = 0;
	MOLBFaultSimSet(MOLB_FAULT_ALLOC, 1, ENOMEM, 1);
	EXPECT_EQ(ZEPACheckAndRealloc(&data, &alloc, 100), -1);
	EXPECT_EQ(MOLBErrorGet(), 0x0200);
	EXPECT_EQ(data, nullptr);
	EXPECT_EQ(alloc, 0);
	std::vector<testkit::Syslog::Line> lines = log.Lines();
	ASSERT_EQ(lines.size(), 1u);
	EXPECT_EQ(lines[0].priority & 7, LOG_ERR);
	EXPECT_TRUE(testkit::IsSourceMessage(lines[0].message, "proc_check_and_realloc:",
	                                     " NULL == *ppData, NULL == malloc(100). "
	                                     "errno=12/Cannot allocate memory"))
		<< lines[0].message;
}

TEST(CheckAndRealloc, OutOfMemoryWhileGrowing)
{
	testkit::Syslog log;
	void *data = nullptr;
	int32_t alloc = 0;
	ASSERT_EQ(ZEPACheckAndRealloc(&data, &alloc, 100), 0);
	MOLBFaultSimSet(MOLB_FAULT_ALLOC, 1, ENOMEM, 1);
	EXPECT_EQ(ZEPACheckAndRealloc(&data, &alloc, 200), -1);
	EXPECT_EQ(MOLBErrorGet(), 0x0200);
	EXPECT_EQ(data, nullptr); // the old buffer is freed: the leak checker would see it
	std::vector<testkit::Syslog::Line> lines = log.Lines();
	ASSERT_EQ(lines.size(), 1u);
	EXPECT_EQ(lines[0].priority & 7, LOG_ERR);
	EXPECT_TRUE(testkit::IsSourceMessage(lines[0].message, "proc_check_and_realloc:",
	                                     " NULL != *ppData, cbNeed=[200] > *pcbAlloc=[100]. "
	                                     "errno=12/Cannot allocate memory"))
		<< lines[0].message;
	// the pair starts again from nothing
	EXPECT_EQ(ZEPACheckAndRealloc(&data, &alloc, 50), 0);
	EXPECT_EQ(alloc, 50);
	free(data);
}

} // namespace
