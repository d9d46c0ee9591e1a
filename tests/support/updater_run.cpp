/*
 * Runs the updater program under test and lays out the state it reads: VERSION key files for the
 * installed system and the package, a package image, a partition line under /run/sfdisk and an
 * emulated flash with a FIS directory. RunFor forks, collects the child's standard output through
 * a pipe and returns it with the exit status. Strace-based helpers find the write at which to kill
 * a run and check that it was killed there. Snapshots record mode, owner and content of every path
 * below given directories, so a test can list what a run changed.
 */
#include "updater_run.h"

#include <fcntl.h>
#include <syslog.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "appliance.h"
#include "flash_package.h"
#include "testkit.h"

namespace testkit::updater {

namespace {

Result RunFor(const std::string &argv0, const std::vector<std::string> &args,
              const std::string &cwd, unsigned seconds)
{
	Result result;
	int fds[2];
	// A pipe or fork failure aborts the test process.
	if (pipe(fds) != 0)
		abort();
	pid_t pid = fork();
	if (pid < 0)
		abort();
	if (pid == 0) {
		// Only standard output is captured, and standard error stays the test's own.
		dup2(fds[1], STDOUT_FILENO);
		close(fds[0]);
		close(fds[1]);
		// 127 marks a failed chdir or exec.
		if (chdir(cwd.c_str()) != 0)
			_exit(127);
		// the alarm outlives the exec: SIGALRM ends a run that takes longer
		if (seconds)
			alarm(seconds);
		std::vector<char *> argv;
#ifdef ZEPA_TARGET_EMULATOR
		// A cross build's updater runs under the emulator; -0 gives it its argv[0].
		for (const char *word : {ZEPA_TARGET_EMULATOR, "-0"})
			argv.push_back(const_cast<char *>(word));
		argv.push_back(const_cast<char *>(argv0.c_str()));
		argv.push_back(const_cast<char *>(ZEPA_UPDATER_PATH));
		// Under the emulator the emulator is executed, and the updater's path follows the argv0 it
		// is given with -0.
		const char *program = argv[0];
#else
		argv.push_back(const_cast<char *>(argv0.c_str()));
		const char *program = ZEPA_UPDATER_PATH;
#endif
		for (const auto &arg : args)
			argv.push_back(const_cast<char *>(arg.c_str()));
		argv.push_back(nullptr);
		execv(program, argv.data());
		_exit(127);
	}
	close(fds[1]);
	char buf[4096];
	ssize_t n;
	// Reads until every writer has closed the pipe. The parent's own write end is closed first, or
	// this would never end.
	while ((n = read(fds[0], buf, sizeof buf)) > 0)
		result.output.append(buf, n);
	close(fds[0]);
	int status;
	// A run ended by a signal, such as the SIGALRM of the time limit, leaves status as Result
	// initialises it.
	if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
		result.status = WEXITSTATUS(status);
	return result;
}

} // namespace

Result Run(const std::string &argv0, const std::vector<std::string> &args,
           const std::string &cwd)
{
	return RunFor(argv0, args, cwd, 0);
}

Result RunPackageWithin(unsigned seconds, const std::vector<std::string> &args)
{
	// Runs the updater from the package folder's path, in /, under the time limit.
	return RunFor(std::string(kPackageDir) + "/updater", args, "/", seconds);
}

void WriteKeys(const std::string &path, const Keys &keys)
{
	std::string text;
	// Each key becomes a line key="value", such as buildnumber="700", in Keys' iteration order.
	// Values are not escaped.
	for (const auto &[key, value] : keys)
		text += key + "=\"" + value + "\"\n";
	WriteFile(path, text);
}

Keys InstalledVersion()
{
	return {{"majorversion", "2"}, {"minorversion", "0"}, {"buildphase", "0"},
	        {"buildnumber", "700"}};
}

Keys InstalledInfo()
{
	return {{"unique", "kelvoran_powerpc_1hd"}};
}

Keys PackageVersion()
{
	return {{"unique", "kelvoran_powerpc_1hd"}, {"majorversion", "2"}, {"minorversion", "1"},
	        {"buildphase", "0"}, {"buildnumber", "800"}, {"extractsize", "1000"}};
}

bool HasAnImage(const std::string &dir)
{
	// Any one of these names in dir counts, and access with F_OK follows symbolic links.
	for (const char *name : {"RedBoot.msys", "zImage", "rd.bin", "AllLib.tgz", "vendor", "zepacfg",
	                         "RedBoot Config", "FIS Directory"}) {
		if (access((dir + "/" + name).c_str(), F_OK) == 0)
			return true;
	}
	return false;
}

std::string UnchangedImage()
{
	// 256 bytes, each 0xFF.
	return std::string(0x100, '\xFF');
}

void LayOut(const Keys &installedVersion, const Keys &installedInfo, const Keys &package,
            long long systemSectors)
{
	WriteKeys("/etc.defaults/VERSION", installedVersion);
	WriteKeys("/etc.defaults/zepainfo.conf", installedInfo);
	MakeDirs(kPackageDir);
	WriteKeys(std::string(kPackageDir) + "/VERSION", package);
	// The updater refuses a package without an image: one that a run leaves as it found.
	if (!HasAnImage(kPackageDir))
		WriteFile(std::string(kPackageDir) + "/" + kUnchangedImage, UnchangedImage());
	MakeDirs("/run/sfdisk");
	// One partition line: device, first sector 63, last sector, count, type. 1000 sectors give
	// "/dev/hda1 63 1062 1000 83 Linux".
	WriteFile("/run/sfdisk/hda", "/dev/hda1 63 " + std::to_string(63 + systemSectors - 1) +
	                                 " " + std::to_string(systemSectors) + " 83 Linux\n");
}

void LayOutFromBuild(int installedBuild)
{
	Keys installed = InstalledVersion(), package = PackageVersion();
	// Only the installed build number varies, while the package build is set to 900.
	installed["buildnumber"] = std::to_string(installedBuild);
	package["buildnumber"] = "900";
	LayOut(installed, InstalledInfo(), package);
}

Result RunPackage(const std::vector<std::string> &args)
{
	return Run(std::string(kPackageDir) + "/updater", args);
}

namespace {

// strace runs the updater by the path that names its package folder.
std::string TracedUpdater()
{
	std::string path = std::string(kPackageDir) + "/updater";
	struct stat st;
	// Makes the package path a symbolic link to the built updater unless something is already
	// there. Any failure aborts.
	if (lstat(path.c_str(), &st) != 0 && symlink(ZEPA_UPDATER_PATH, path.c_str()) != 0)
		abort();
	return path;
}

} // namespace

int FlashPhaseWrite(int *status)
{
	*status = RunTraced({"-o", "/run/trace", "-e", "trace=write", "-s", "32"}, TracedUpdater());
	std::string trace = ReadFile("/run/trace").value_or("");
	unlink("/run/trace");
	int n = 0;
	// Counts write lines in trace order and returns the count at the first whose buffer contains
	// ", \"P:0:". That number is the when= for KilledAtWrite, and 0 means none was found.
	for (size_t at = 0, end; (end = trace.find('\n', at)) != std::string::npos; at = end + 1) {
		if (trace.compare(at, 6, "write(") != 0)
			continue;
		n++;
		if (trace.substr(at, end - at).find(", \"P:0:") != std::string::npos)
			return n;
	}
	return 0;
}

bool KilledAtWrite(int nth)
{
	// True only when the run ended by a signal, which RunTraced reports as -1. With nth 0, nothing
	// is run.
	return nth > 0 && RunTraced({"-o", "/dev/null", "-e", "trace=write", "-e",
	                             "inject=write:signal=KILL:when=" + std::to_string(nth)},
	                            TracedUpdater()) == -1;
}

void ClearKilledRun()
{
	// The quotes keep the package folder path a single shell word.
	Shell(std::string("rm -rf '") + kPackageDir + "' /etc/.zepa_update_records");
}

int CountLogged(Syslog &log, const std::string &head, const std::string &tail)
{
	int count = 0;
	for (const auto &line : log.Lines()) {
		// priority & 7 is the level part of facility | level, so LOG_ERR lines of any facility
		// count.
		if ((line.priority & 7) == LOG_ERR && IsSourceMessage(line.message, head, tail))
			count++;
	}
	return count;
}

bool LoggedExactly(Syslog &log, const std::string &text)
{
	for (const auto &line : log.Lines()) {
		if ((line.priority & 7) == LOG_ERR && line.message == text)
			return true;
	}
	return false;
}

const char *const kStandardParts[8] = {"RedBoot", "zImage", "rd.gz", "AllLib.tgz",
                                       "vendor", "zepacfg", "RedBoot Config", "FIS Directory"};

uint32_t StandardBase(int i)
{
	// Part 0 lies at 0x80000 and part 7 at 0x70000. The rest go from 0 upward, so i = 3 gives
	// 0x20000.
	return i == 0 ? 0x80000 : i == 7 ? 0x70000 : 0x10000 * (i - 1);
}

namespace {

// Partition i of parts lies at base(i), one 64 KiB block each.
template <size_t N>
void LayFlash(const char *const (&names)[N], uint32_t (*base)(int))
{
	namespace ap = testkit::appliance;
	std::vector<flash::FisPart> parts;
	uint32_t end = 0;
	for (size_t i = 0; i < N; i++) {
		// Each part gets one 64 KiB block at base(i), with the fourth value 0x100 + i distinct per
		// part.
		parts.push_back({names[i], base(i), 0x10000, uint32_t(0x100 + i)});
		// The image ends at the highest block's end, so the standard layout gives 0x80000 +
		// 0x10000 = 0x90000 bytes of 0xFF.
		end = std::max(end, base(i) + 0x10000);
	}
	std::string image(end, '\xFF');
	// The last part's block holds the FIS directory built from all the parts.
	image.replace(base(N - 1), 0x10000, flash::FisDirectory(parts));
	ap::SetFlash(image);
	ap::Set("mtd", flash::FisWindows(parts));
}

const char *const kTovlinParts[6] = {"RedBoot", "zImage", "rd.gz", "vendor", "RedBoot Config",
                                     "FIS Directory"};

uint32_t TovlinBase(int i)
{
	// Part 0 at 0x60000, part 5 at 0x50000, and parts 1 to 4 at 0 through 0x30000.
	return i == 0 ? 0x60000 : i == 5 ? 0x50000 : 0x10000 * (i - 1);
}

} // namespace

void LayStandardFlash()
{
	LayFlash(kStandardParts, StandardBase);
}

void LayTovlinFlash()
{
	LayFlash(kTovlinParts, TovlinBase);
}

namespace {

void Walk(const std::string &dir, Snapshot &out)
{
	for (const std::string &name : ListDir(dir)) {
		const std::string path = dir + "/" + name;
		struct stat st;
		// lstat records links instead of following them, and an entry that vanished meanwhile is
		// skipped.
		if (lstat(path.c_str(), &st) != 0)
			continue;
		char head[64];
		// An entry is "mode uid:gid " followed by the file content or link target, so a 0644 root
		// file reads "100644 0:0 text". A directory or other type adds nothing.
		snprintf(head, sizeof head, "%o %u:%u ", (unsigned)st.st_mode, (unsigned)st.st_uid,
		         (unsigned)st.st_gid);
		std::string &entry = out[path] = head;
		if (S_ISREG(st.st_mode)) {
			entry += ReadFile(path).value_or("<unreadable>");
		} else if (S_ISLNK(st.st_mode)) {
			char target[4096];
			ssize_t n = readlink(path.c_str(), target, sizeof target);
			entry += std::string(target, n > 0 ? n : 0);
		} else if (S_ISDIR(st.st_mode)) {
			// A directory's own entry is stored before its contents are walked.
			Walk(path, out);
		}
	}
}

} // namespace

Snapshot TakeSnapshot(std::initializer_list<const char *> dirs)
{
	Snapshot out;
	for (const char *dir : dirs)
		Walk(dir, out);
	return out;
}

std::string SnapshotDifferences(const Snapshot &before, const Snapshot &after)
{
	std::string out;
	// Lists paths gone or changed in before's order, then new paths. An empty string means the
	// snapshots are equal.
	for (const auto &[path, entry] : before) {
		auto it = after.find(path);
		if (it == after.end())
			out += "gone: " + path + "\n";
		else if (it->second != entry)
			out += "changed: " + path + "\n  was [" + entry + "]\n  now [" + it->second + "]\n";
	}
	for (const auto &[path, entry] : after)
		if (!before.count(path))
			out += "new: " + path + " [" + entry + "]\n";
	return out;
}

} // namespace testkit::updater
