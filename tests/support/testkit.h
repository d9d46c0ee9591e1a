// Small tools the tests share: files as text, the sandbox's syslog, child processes.
#ifndef ZEPA_TESTKIT_H
#define ZEPA_TESTKIT_H

#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testkit {

// Writes text to path (created or truncated), with the given mode; aborts the test
// process on failure, since a fixture that cannot be laid makes every result void.
void WriteFile(const std::string &path, const std::string &text, mode_t mode = 0644);
std::optional<std::string> ReadFile(const std::string &path);
bool Exists(const std::string &path);
void MakeDirs(const std::string &path);
// Names in a directory, sorted, without "." and "..".
std::vector<std::string> ListDir(const std::string &path);

// Empties dir of what the test laid out, entry by entry: whatever the sandbox bound there
// (the checkout or build tree of a clone under /tmp, /etc/ld.so.cache) is a mount point,
// which stays with the folders that lead to it and is never entered; so do the names in
// keep. False (with the reason on stderr) when an entry could not be removed.
bool ClearFolder(const std::string &dir, const std::vector<std::string> &keep = {});

// Runs a shell command line inside the sandbox and returns its exit status
// (-1 when it did not exit normally).
int Shell(const std::string &command);
// Standard output of a shell command line run inside the sandbox ("" when it cannot start).
std::string Output(const std::string &command);
// The path of this test program, to run it again as a child; "" when unknown.
std::string Self();
// Waits (up to 30 s) until no other process runs this test program: a child that a killed
// run left behind, such as the daemon guard of an rsync change, which goes on after its
// caller and must finish before the state is judged. Reaps this process's own children.
// False when one is still running then.
bool WaitForOthersOfThisProgram();

// A part of a test that a test runs as a program of its own (under strace, to kill it at
// a call): this test program started as "PROGRAM --child NAME [ARG]" runs the function
// registered under NAME with ARG instead of its tests and exits with what it returns.
// A test file registers it with a static object; the test discovery never sees it.
class Child {
public:
	Child(const char *name, int (*run)(const std::string &arg));
};
// The arguments that start this test program as the child name, given arg.
std::vector<std::string> ChildArgs(const std::string &name, const std::string &arg = "");
// The child that argv names run (the test entry point calls it first): its exit status,
// or -1 when argv names no child.
int RunChild(int argc, char **argv);

// Runs program (with its arguments) under "strace -qq" with the given options (a fault
// injected at a call, where the trace goes), its output silenced and LeakSanitizer off (it
// refuses to run under ptrace), with the extra environment set; its exit status, -1 when a
// signal ended it, -2 when it could not be run.
int RunTraced(const std::vector<std::string> &options, const std::string &program,
              const std::vector<std::pair<std::string, std::string>> &env = {},
              const std::vector<std::string> &args = {});

// A heavy kill sweep runs one in every KillPointStride() of its points: 1, but 3 in a
// sanitizer build, where each run of the program swept takes two to three times as long
// (the normal build kills at every point). The first call in a process prints the line
// that says the sweep is thinned.
int KillPointStride();

// A call of a traced run, as strace's inject counts it: its name and which call of that
// name it was (strace counts each name apart), to kill the run there with
// "-e trace=CALL -e inject=CALL:signal=KILL:when=NTH"; with its line of the trace, by
// which a sweep picks the calls that change files.
struct TracedStop {
	std::string call;
	int nth = 0;
	std::string line;
};
// The calls of an strace output (-o FILE) between the lines that name begin and end
// (paths the traced program touches around the part to sweep, as access() calls), and
// those two marks themselves (nth 0 when the trace lacks one).
struct TracedRun {
	TracedStop begin, end;
	std::vector<TracedStop> stops;
};
TracedRun ReadTrace(const std::string &trace, const std::string &begin, const std::string &end);
// The calls between the marks alone.
std::vector<TracedStop> TracedStops(const std::string &trace, const std::string &begin,
                                    const std::string &end);
// True when a traced open call opens its file for writing.
bool OpensForWrite(const std::string &line);
// The strace options that kill the traced run as it enters the call at (its trace
// dropped); options[3] is the "trace=" set, to which a caller may add calls.
std::vector<std::string> KillOptions(const TracedStop &at);
// What a child run under strace does: change between the two mark calls that cut its
// trace (access() of begin and end); 0 when the change succeeded, else 1.
template <typename Fn>
int BetweenMarks(const char *begin, const char *end, Fn change)
{
	access(begin, F_OK);
	const int rc = change();
	access(end, F_OK);
	return rc == 0 ? 0 : 1;
}

// The row of a table whose name is name; a name no row has ends the test program (a
// child's argument that the table does not know).
template <typename Row, size_t N>
const Row &FindNamed(const Row (&table)[N], const std::string &name)
{
	for (const Row &row : table)
		if (name == row.name)
			return row;
	abort();
}

// A forked child runs fn with an alarm: its exit code, or 200 + the signal that ended it.
template <typename Fn>
int InChild(Fn fn, unsigned seconds = 30)
{
	fflush(nullptr);
	const pid_t pid = fork();
	if (pid == 0) {
		alarm(seconds);
		_exit(fn());
	}
	int status = 0;
	if (pid < 0 || waitpid(pid, &status, 0) != pid)
		return -1;
	return WIFEXITED(status) ? WEXITSTATUS(status) : 200 + WTERMSIG(status);
}

// True when message is head, a decimal line number, then tail: the library's messages
// carry the source line of the check ("net_get_mtu_setting:42 ...", "external_x (42) ...").
bool IsSourceMessage(const std::string &message, const std::string &head,
                     const std::string &tail);

// A datagram socket bound at the sandbox's /dev/log: what the code under test sends to
// syslog can be read back with its priority.
class Syslog {
public:
	struct Line {
		int priority; // facility | level, as sent
		std::string message; // the text after "tag: " or "tag[pid]: "
	};
	Syslog();
	~Syslog();
	Syslog(const Syslog &) = delete;
	Syslog &operator=(const Syslog &) = delete;
	// Every line received so far; lines sent before the call are all included.
	std::vector<Line> Lines();
	std::vector<std::string> Messages();
	void Clear();
private:
	// A datagram socket queues only a few messages (net.unix.max_dgram_qlen), so a
	// thread reads them as they come, or syslog() would block the code under test.
	int fd_ = -1;
	std::mutex mutex_;
	std::vector<Line> lines_;
	std::atomic<unsigned> synced_{0};
	std::atomic<bool> stop_{false};
	std::atomic<bool> started_{false};
	std::thread reader_;
	void Read();
	void Sync();
};

// A process that holds a flock on path until the object dies (flock(1) as a peer).
class HeldLock {
public:
	HeldLock(const std::string &path, bool exclusive);
	~HeldLock();
	HeldLock(const HeldLock &) = delete;
	HeldLock &operator=(const HeldLock &) = delete;
private:
	pid_t pid_ = -1;
};

// Fills /tmp but for about room bytes (tests whose sandbox gives /tmp a small tmpfs);
// the filler goes when the object dies.
class TmpFiller {
public:
	explicit TmpFiller(off_t room);
	~TmpFiller();
	TmpFiller(const TmpFiller &) = delete;
	TmpFiller &operator=(const TmpFiller &) = delete;
private:
	int fd_ = -1;
};

// A NULL-terminated array of C strings, as the C API takes member and argument lists;
// the strings live in the object.
class CStrings {
public:
	explicit CStrings(std::vector<std::string> strings) : strings_(std::move(strings))
	{
		for (std::string &s : strings_)
			array_.push_back(s.data());
		array_.push_back(nullptr);
	}
	CStrings(const CStrings &) = delete;
	CStrings &operator=(const CStrings &) = delete;
	char **get() { return array_.data(); }
private:
	std::vector<std::string> strings_;
	std::vector<char *> array_;
};

// A call that would block for ever ends the test process (SIGALRM) after the seconds
// given, with a failure of its own rather than the suite's time-out.
class NoHang {
public:
	explicit NoHang(unsigned seconds);
	~NoHang();
	NoHang(const NoHang &) = delete;
	NoHang &operator=(const NoHang &) = delete;
};

} // namespace testkit

// A cross build runs its tests under qemu-user, which passes on only the kernel requests
// it knows; a case that needs one it lacks is skipped there, saying which.
#ifdef ZEPA_TARGET_EMULATOR
#define ZEPA_SKIP_UNDER_EMULATOR(request) GTEST_SKIP() << "qemu-user does not carry " request
#else
#define ZEPA_SKIP_UNDER_EMULATOR(request) (void)0
#endif

#endif
