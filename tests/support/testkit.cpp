/*
 * Implements the shared test helpers: file I/O that aborts or returns nullopt on failure, a folder
 * clearer that spares the sandbox's mount points, and process runners built on fork, system, popen
 * and strace. It also holds fixtures whose lifetime bounds a resource: a /dev/log reader thread, a
 * child holding a flock, a /tmp filler and an alarm. Syslog's reader thread and every fork share
 * one mutex installed with pthread_atfork, so a fork waits until the reader is between datagrams.
 * The trace helpers parse strace output into per-name call counts, which KillOptions turns into
 * inject options, and RunChild hands a re-run of this program to a function that a static Child
 * object registered.
 */
#include "testkit.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

namespace testkit {

void WriteFile(const std::string &path, const std::string &text, mode_t mode)
{
	// The mode given to open only applies when the file is created and is masked by the umask, so
	// the fchmod below sets it on existing files too.
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
	// A short write counts as failure, because the whole text must go out in one write call.
	if (fd < 0 || write(fd, text.data(), text.size()) != (ssize_t)text.size() ||
	    fchmod(fd, mode) != 0 || close(fd) != 0) {
		fprintf(stderr, "fixture: cannot write %s: %s\n", path.c_str(), strerror(errno));
		abort();
	}
}

std::optional<std::string> ReadFile(const std::string &path)
{
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return std::nullopt;
	std::string text;
	char buf[65536];
	ssize_t n;
	// Reads to end of file. A read error (n < 0) discards what was read and yields nullopt, while
	// an empty file yields an empty string.
	while ((n = read(fd, buf, sizeof buf)) > 0)
		text.append(buf, n);
	close(fd);
	if (n < 0)
		return std::nullopt;
	return text;
}

bool Exists(const std::string &path)
{
	struct stat st;
	// Uses lstat, so a dangling symbolic link still counts as existing.
	return lstat(path.c_str(), &st) == 0;
}

void MakeDirs(const std::string &path)
{
	// Creates each prefix that ends before a '/' and then the whole path, so "/a/b" tries "/a" and
	// then "/a/b". Starting at 1 skips the empty prefix of an absolute path, and errors such as an
	// existing directory are ignored.
	for (size_t i = 1; i <= path.size(); i++) {
		if (i == path.size() || path[i] == '/')
			mkdir(path.substr(0, i).c_str(), 0755);
	}
}

std::vector<std::string> ListDir(const std::string &path)
{
	std::vector<std::string> names;
	if (DIR *d = opendir(path.c_str())) {
		while (dirent *e = readdir(d)) {
			if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
				names.emplace_back(e->d_name);
		}
		closedir(d);
	}
	// readdir order is unspecified, so sorting makes the result stable.
	std::sort(names.begin(), names.end());
	return names;
}

namespace {

// The mount points of this process's view, with the escapes of /proc/self/mountinfo
// (\040 for a blank, ...) undone.
std::set<std::string> MountPoints()
{
	std::set<std::string> points;
	// An unreadable mountinfo gives an empty set, and ClearIn then treats nothing as a mount.
	std::string text = ReadFile("/proc/self/mountinfo").value_or("");
	size_t at = 0;
	for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
		// "ID PARENT MAJ:MIN ROOT MOUNT_POINT ..."
		size_t field = at;
		// Skips four space-separated fields to reach the fifth, the mount point. A line with fewer
		// fields leaves field at or past end and is skipped.
		for (int i = 0; i < 4 && field < end; i++)
			field = std::min(text.find(' ', field), end) + 1;
		if (field >= end)
			continue;
		const size_t stop = std::min(text.find(' ', field), end);
		std::string point;
		for (size_t i = field; i < stop; i++) {
			// An escape is a backslash and three octal digits, so "\040" becomes 32, a blank. The
			// test i + 3 < stop requires all three digits to lie inside the field.
			if (text[i] == '\\' && i + 3 < stop) {
				point += (char)std::stoi(text.substr(i + 1, 3), nullptr, 8);
				i += 3;
			} else {
				point += text[i];
			}
		}
		points.insert(point);
	}
	return points;
}

bool ClearIn(const std::string &dir, const std::set<std::string> &mounts,
             const std::vector<std::string> &keep)
{
	bool cleared = true;
	// The keep names apply only at the top level, because the recursion passes an empty list.
	for (const std::string &name : ListDir(dir)) {
		if (std::find(keep.begin(), keep.end(), name) != keep.end())
			continue;
		const std::string path = dir + "/" + name;
		// A mount point itself is never removed or entered.
		if (mounts.count(path))
			continue;
		// Strings sharing the prefix path + "/" form a contiguous run in the sorted set, starting
		// at lower_bound. For path /tmp/x, a mount at /tmp/x/build sorts there and the folder is
		// descended instead of removed.
		auto below = mounts.lower_bound(path + "/");
		if (below != mounts.end() && below->rfind(path + "/", 0) == 0) {
			// Leads to a bound path: only what the test put beside it goes.
			cleared = ClearIn(path, mounts, {}) && cleared;
			continue;
		}
		std::error_code ec;
		// The error_code overload reports failure instead of throwing, so the loop goes on to the
		// other entries.
		std::filesystem::remove_all(path, ec);
		if (ec) {
			fprintf(stderr, "fixture: cannot remove %s: %s\n", path.c_str(), ec.message().c_str());
			cleared = false;
		}
	}
	return cleared;
}

} // namespace

bool ClearFolder(const std::string &dir, const std::vector<std::string> &keep)
{
	// Mount points are read once per call and shared down the whole recursion.
	return ClearIn(dir, MountPoints(), keep);
}

// The stride is fixed at compile time: 3 when AddressSanitizer is detected by GCC's macro or
// Clang's __has_feature, otherwise 1.
int KillPointStride()
{
#if defined(__SANITIZE_ADDRESS__)
	constexpr int stride = 3;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
	constexpr int stride = 3;
#else
	constexpr int stride = 1;
#endif
#else
	constexpr int stride = 1;
#endif
	// call_once prints the notice once per process, however many sweeps ask for the stride.
	static std::once_flag said;
	if (stride > 1)
		std::call_once(said, [] {
			printf("sanitizer build: every %d%s kill point\n", stride,
			       stride == 2 ? "nd" : stride == 3 ? "rd" : "th");
		});
	return stride;
}

int Shell(const std::string &command)
{
	// system returns -1 when it cannot start the shell. A shell ended by a signal is reported as
	// -1 as well.
	int status = system(command.c_str());
	if (status == -1 || !WIFEXITED(status))
		return -1;
	return WEXITSTATUS(status);
}

int RunTraced(const std::vector<std::string> &options, const std::string &program,
              const std::vector<std::pair<std::string, std::string>> &env,
              const std::vector<std::string> &args)
{
	// The child silences its output, sets the environment, then replaces itself with strace
	// running program and args.
	pid_t pid = fork();
	if (pid == 0) {
		int null = open("/dev/null", O_WRONLY);
		dup2(null, STDOUT_FILENO);
		dup2(null, STDERR_FILENO);
		const char *asan = getenv("ASAN_OPTIONS");
		// Appends to any existing ASAN_OPTIONS rather than replacing them, keeping the caller's
		// other sanitizer settings.
		setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
		for (const auto &[name, value] : env)
			setenv(name.c_str(), value.c_str(), 1);
		std::vector<std::string> words = {"strace", "-qq"};
		words.insert(words.end(), options.begin(), options.end());
		words.push_back(program);
		words.insert(words.end(), args.begin(), args.end());
		std::vector<char *> argv;
		// argv points into the strings of words, which stay alive until execv replaces the
		// process.
		for (std::string &w : words)
			argv.push_back(w.data());
		argv.push_back(nullptr);
		execv("/usr/bin/strace", argv.data());
		// Reached only when execv fails, and 127 then becomes the run's exit status.
		_exit(127);
	}
	int status;
	// -2 when fork or the wait fails. A run ended by a signal, such as an injected KILL, gives -1
	// below.
	if (pid < 0 || waitpid(pid, &status, 0) != pid)
		return -2;
	return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Output(const std::string &command)
{
	std::string out;
	FILE *p = popen(command.c_str(), "r");
	if (!p)
		return out;
	char buf[4096];
	size_t n;
	while ((n = fread(buf, 1, sizeof buf, p)) > 0)
		out.append(buf, n);
	// pclose waits for the command, and its status is dropped, so only the text is returned.
	pclose(p);
	return out;
}

TmpFiller::TmpFiller(off_t room)
{
	fd_ = open("/tmp/filler", O_WRONLY | O_CREAT | O_TRUNC, 0600);
	std::string chunk(65536, 'f');
	off_t size = 0;
	// Writes until the filesystem is full, halving the chunk from 64 KiB down to 512 bytes so
	// smaller gaps get filled. For example, once a 65536-byte write fails, 32768-byte writes go
	// on.
	for (size_t n = chunk.size(); n >= 512; n /= 2) {
		ssize_t w;
		while ((w = write(fd_, chunk.data(), n)) > 0)
			size += w;
	}
	// Shrinks the file to free room bytes. When less than room could be written, the file is
	// emptied. A failing ftruncate aborts.
	if (ftruncate(fd_, size > room ? size - room : 0) != 0)
		abort();
}

TmpFiller::~TmpFiller()
{
	close(fd_);
	unlink("/tmp/filler");
}

bool IsSourceMessage(const std::string &message, const std::string &head,
                     const std::string &tail)
{
	// The + 1 demands at least one character between head and tail, so an empty number is
	// rejected.
	if (message.size() < head.size() + tail.size() + 1 || message.compare(0, head.size(), head) != 0 ||
	    message.compare(message.size() - tail.size(), tail.size(), tail) != 0)
		return false;
	std::string number = message.substr(head.size(), message.size() - head.size() - tail.size());
	// With head "f:" and tail " failed", "f:42 failed" gives number "42" and true, while "f:4x
	// failed" gives false.
	return number.find_first_not_of("0123456789") == std::string::npos;
}

namespace {
// The leading control byte marks these datagrams, which Read checks for before any syslog parsing.
const char kSyncPrefix[] = "\x01testkit-sync ";
}

namespace {

// The reader thread allocates as it starts and as it stores a line. A fork in that
// instant leaves the child with the allocator's lock held by a thread it does not have
// (ASan's allocator does not guard itself across fork), and the child hangs at its next
// allocation. A fork therefore waits until the reader is between lines.
std::mutex gReaderBusy;

void GuardForksAgainstTheReader()
{
	static std::once_flag once;
	// The prepare handler takes gReaderBusy before the fork, and the parent and child handlers
	// both release it. The child thus starts with the mutex free, and the reader is never mid-line
	// at the fork.
	std::call_once(once, [] {
		pthread_atfork([] { gReaderBusy.lock(); }, [] { gReaderBusy.unlock(); },
		               [] { gReaderBusy.unlock(); });
	});
}

} // namespace

Syslog::Syslog()
{
	GuardForksAgainstTheReader();
	closelog(); // reconnect to the new socket on the next syslog()
	// Removes a leftover socket file, since bind fails on an existing path.
	unlink("/dev/log");
	fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	sockaddr_un addr{};
	addr.sun_family = AF_UNIX;
	strcpy(addr.sun_path, "/dev/log");
	if (fd_ < 0 || bind(fd_, (sockaddr *)&addr, sizeof addr) != 0) {
		fprintf(stderr, "fixture: cannot bind /dev/log: %s\n", strerror(errno));
		abort();
	}
	reader_ = std::thread([this] {
		// started_ is set inside the new thread, so the wait below ends only once that thread
		// runs.
		started_ = true;
		Read();
	});
	// A thread that is still starting allocates too: no fork before it reads.
	while (!started_)
		usleep(100);
}

Syslog::~Syslog()
{
	closelog();
	stop_ = true; // the empty datagram below wakes the reader, which then stops
	int stop = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	sockaddr_un addr{};
	addr.sun_family = AF_UNIX;
	strcpy(addr.sun_path, "/dev/log");
	sendto(stop, "", 0, 0, (sockaddr *)&addr, sizeof addr);
	close(stop);
	// The join comes before fd_ is closed, so the reader never receives on a closed descriptor.
	reader_.join();
	close(fd_);
	unlink("/dev/log");
}

void Syslog::Read()
{
	char buf[16384];
	for (;;) {
		ssize_t n = recv(fd_, buf, sizeof buf - 1, 0);
		// stop_ is checked after recv returns, so the destructor's empty datagram ends the loop
		// without being stored.
		if (stop_)
			return;
		if (n < 0) {
			if (errno == EINTR)
				continue;
			return;
		}
		// Held while the line is allocated and stored, so a fork in another thread waits for it.
		std::lock_guard<std::mutex> busy(gReaderBusy);
		std::string raw(buf, n);
		if (raw.rfind(kSyncPrefix, 0) == 0) {
			// Records the serial of a Sync marker instead of storing a line. Sync waits for this
			// value.
			synced_ = (unsigned)atoi(raw.c_str() + sizeof kSyncPrefix - 1);
			continue;
		}
		// A datagram without a "<PRI>" head is kept whole, with priority -1.
		Line line{-1, raw};
		if (raw.size() > 2 && raw[0] == '<') {
			size_t close = raw.find('>');
			if (close != std::string::npos) {
				// atoi stops at '>', so "<11>" gives 11.
				line.priority = atoi(raw.c_str() + 1);
				// "<PRI>Mmm dd hh:mm:ss tag[pid]: text": the text follows the first ": "
				// after the 15-character time stamp.
				size_t colon = raw.find(": ", close + 16);
				// For "<11>Jan  1 00:00:00 x: hi", close is 3, the search starts at 19, finds ": "
				// at 21 and yields "hi". Without such a separator, everything after '>' is kept,
				// time stamp included.
				line.message = colon == std::string::npos ? raw.substr(close + 1)
				                                          : raw.substr(colon + 2);
			}
		}
		std::lock_guard<std::mutex> hold(mutex_);
		lines_.push_back(line);
	}
}

// A socket delivers in order: once our own marker is read, every line sent earlier is.
void Syslog::Sync()
{
	// Serials grow per process, so each call waits for its own marker. A later marker also
	// satisfies the wait, since synced_ holds the last serial read in delivery order.
	static unsigned serial = 0;
	unsigned mine = ++serial;
	std::string marker = kSyncPrefix + std::to_string(mine);
	int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	sockaddr_un addr{};
	addr.sun_family = AF_UNIX;
	strcpy(addr.sun_path, "/dev/log");
	bool sent = sendto(s, marker.data(), marker.size(), 0, (sockaddr *)&addr, sizeof addr) >= 0;
	close(s);
	// Waits up to about 2 s (2000 × 1 ms). When the marker could not be sent or does not arrive,
	// it returns anyway, and lines may still be missing.
	for (int i = 0; sent && i < 2000 && synced_ < mine; i++)
		usleep(1000);
}

std::vector<Syslog::Line> Syslog::Lines()
{
	Sync();
	std::lock_guard<std::mutex> hold(mutex_);
	return lines_;
}

std::vector<std::string> Syslog::Messages()
{
	std::vector<std::string> out;
	for (const Line &l : Lines())
		out.push_back(l.message);
	return out;
}

void Syslog::Clear()
{
	// Syncing first drops lines sent before Clear, instead of letting them arrive afterwards.
	Sync();
	std::lock_guard<std::mutex> hold(mutex_);
	lines_.clear();
}

HeldLock::HeldLock(const std::string &path, bool exclusive)
{
	int ready[2];
	// The pipe reports when the child holds the lock, so the constructor returns only once the
	// lock is taken.
	if (pipe2(ready, O_CLOEXEC) != 0)
		abort();
	pid_ = fork();
	if (pid_ == 0) {
		// O_CREAT makes a missing lock file, and flock works on a read-only descriptor.
		int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
		if (fd < 0 || flock(fd, exclusive ? LOCK_EX : LOCK_SH) != 0)
			_exit(1);
		char c = 1;
		if (write(ready[1], &c, 1) != 1)
			_exit(1);
		// Sleeps holding the lock until the destructor's SIGKILL. The lock goes when the process
		// dies.
		pause();
		_exit(0);
	}
	close(ready[1]);
	char c;
	// If the child failed, it exits and its pipe end closes, so read returns 0 instead of
	// blocking. This needs the parent's write end closed just above.
	if (pid_ < 0 || read(ready[0], &c, 1) != 1) {
		fprintf(stderr, "fixture: cannot hold a lock on %s\n", path.c_str());
		abort();
	}
	close(ready[0]);
}

HeldLock::~HeldLock()
{
	if (pid_ > 0) {
		kill(pid_, SIGKILL);
		// Reaps the child, so no zombie is left and the lock is gone before the destructor
		// returns.
		waitpid(pid_, nullptr, 0);
	}
}

NoHang::NoHang(unsigned seconds)
{
	// alarm replaces any earlier pending alarm, and SIGALRM's default action ends the process.
	alarm(seconds);
}

NoHang::~NoHang()
{
	alarm(0);
}

TracedRun ReadTrace(const std::string &trace, const std::string &begin, const std::string &end)
{
	TracedRun run;
	std::map<std::string, int> seen;
	bool inside = false;
	size_t at = 0;
	while (at < trace.size()) {
		size_t eol = trace.find('\n', at);
		std::string line = trace.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
		at = eol == std::string::npos ? trace.size() : eol + 1;
		// "name(" begins a call; resumed calls, signals and exits are not counted
		const size_t paren = line.find('(');
		// A counted line starts with a name of lowercase letters, digits or '_' directly followed
		// by '('. Lines like "<... read resumed>" or "+++ exited" fail, since another character
		// comes first.
		if (paren == 0 || paren == std::string::npos ||
		    line.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != paren)
			continue;
		TracedStop stop{line.substr(0, paren), 0, std::move(line)};
		// Calls are counted by name from the start of the trace, including those before begin,
		// matching how strace's when= counts.
		stop.nth = ++seen[stop.call];
		// The begin mark is not itself a stop. A line containing both texts counts as begin.
		if (stop.line.find(begin) != std::string::npos) {
			run.begin = std::move(stop);
			inside = true;
		} else if (stop.line.find(end) != std::string::npos) {
			run.end = std::move(stop);
			// Lines after the end mark are ignored. Without an end mark, every call after begin is
			// kept and end keeps nth 0.
			break;
		} else if (inside) {
			run.stops.push_back(std::move(stop));
		}
	}
	return run;
}

std::vector<TracedStop> TracedStops(const std::string &trace, const std::string &begin,
                                    const std::string &end)
{
	return ReadTrace(trace, begin, end).stops;
}

bool OpensForWrite(const std::string &line)
{
	// A plain text search over the whole line, so these flag names count wherever they appear in
	// it.
	return line.find("O_WRONLY") != std::string::npos || line.find("O_RDWR") != std::string::npos ||
	       line.find("O_CREAT") != std::string::npos;
}

std::vector<std::string> KillOptions(const TracedStop &at)
{
	// Only at.call is traced and its output dropped. A stop {write, 3} kills the run as it enters
	// its third write.
	return {"-o", "/dev/null", "-e", "trace=" + at.call, "-e",
	        "inject=" + at.call + ":signal=KILL:when=" + std::to_string(at.nth)};
}

namespace {
std::map<std::string, int (*)(const std::string &)> &Children()
{
	// A function-local static is built on first use, so Child objects in other files' static
	// initialisers can register before main, whatever the initialisation order.
	static std::map<std::string, int (*)(const std::string &)> children;
	return children;
}
} // namespace

Child::Child(const char *name, int (*run)(const std::string &arg))
{
	Children()[name] = run;
}

std::vector<std::string> ChildArgs(const std::string &name, const std::string &arg)
{
	std::vector<std::string> args = {"--child", name};
	// An empty arg is left out, and RunChild then passes "" in its place.
	if (!arg.empty())
		args.push_back(arg);
	return args;
}

int RunChild(int argc, char **argv)
{
	// -1 tells main to run the tests instead, and 2 marks an unknown child name.
	if (argc < 3 || strcmp(argv[1], "--child") != 0)
		return -1;
	const auto found = Children().find(argv[2]);
	if (found == Children().end()) {
		fprintf(stderr, "%s: no child %s\n", argv[0], argv[2]);
		return 2;
	}
	// Arguments after the first one are ignored.
	return found->second(argc > 3 ? argv[3] : "");
}

std::string Self()
{
	char self[4096] = "";
	// readlink does not terminate its buffer, so the length n builds the string. A failure gives
	// "".
	ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
	return n > 0 ? std::string(self, n) : "";
}

bool WaitForOthersOfThisProgram()
{
	const std::string self = Self();
	// 1500 rounds with a 20 ms sleep make the 30 s limit.
	for (int round = 0; round < 1500; round++) {
		// Reaps this process's exited children first, so their /proc entries go away.
		while (waitpid(-1, nullptr, WNOHANG) > 0) {
		}
		bool waiting = false;
		for (const std::string &name : ListDir("/proc")) {
			// Only numeric /proc entries are processes, and this process itself is skipped.
			if (name.empty() || !isdigit(static_cast<unsigned char>(name[0])) ||
			    atol(name.c_str()) == getpid())
				continue;
			char exe[4096] = {};
			// A process whose exe link cannot be read is skipped. The zeroed buffer terminates the
			// target for the comparison.
			if (readlink(("/proc/" + name + "/exe").c_str(), exe, sizeof exe - 1) <= 0 ||
			    self != exe)
				continue;
			FILE *f = fopen(("/proc/" + name + "/stat").c_str(), "r");
			char stat[512] = {};
			if (f != nullptr) {
				size_t n = fread(stat, 1, sizeof stat - 1, f);
				stat[n] = '\0';
				fclose(f);
			}
			// The state letter follows the last ')', since the name in parentheses may hold ')' or
			// blanks, so "12 (x) S ..." gives S. A zombie is not waited for, and neither is an
			// unreadable stat, which leaves close null.
			const char *close = strrchr(stat, ')');
			if (close != nullptr && close[1] == ' ' && close[2] != 'Z')
				waiting = true;
		}
		if (!waiting)
			return true;
		usleep(20000);
	}
	return false;
}

} // namespace testkit
