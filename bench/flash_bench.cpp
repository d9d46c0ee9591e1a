// The flash phase of the updater on an emulated flash (8 MiB unless told, up to 128 MiB)
// against the bare I/O it cannot avoid: dd of every partition to the backup folder, then
// erase, write and read-back of the new images, through the same emulator. Each round
// runs both, by turns; the report gives the median and spread of the per-round ratios
// and the device requests of one run. With --memory, the peak resident memory of the
// flash phase and of a whole update at each flash size instead, the highest of RUNS runs
// (5 unless given), with the private and the file-backed pages at the peak.
//   flash_bench [ROUNDS] [--flash MIB]
//   flash_bench --memory [--runs RUNS] MIB...
#include <fcntl.h>
#include <linux/magic.h>
#include <mtd/mtd-user.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "appliance.h"
#include "flash_package.h"
#include "mtd.h"
#include "patch.h"
#include "bench_common.h"
#include "testkit.h"
#include "updater.h"
#include "updater_run.h"

extern char **environ;

namespace ap = testkit::appliance;

namespace {

const std::string kPackage = "/volume1/upd@te";
// What the flash phase's and the updater's shell commands print, kept out of the report.
const char kConsole[] = "/var/log/console";
const char kPhaseResult[] = "/tmp/flash_bench.phase";
constexpr int kTries = 6;

struct Part {
	const char *name;
	const char *file;
	uint32_t size, dataLength, image; // image: bytes of the new image, 0 none
	bool grows;                       // scales with the flash; the others keep their size
};

// The standard layout of an 8 MiB flash; the package carries zImage, rd.bin and
// AllLib.tgz. On a larger flash the three grow with it and AllLib.tgz takes the rest.
const Part kParts[8] = {
	{"RedBoot", "RedBoot.msys", 0x040000, 0x030000, 0, false},
	{"zImage", "zImage", 0x200000, 0x1C0000, 0x1E0000, true},
	{"rd.gz", "rd.bin", 0x200000, 0x1C0000, 0x1F0000, true},
	{"AllLib.tgz", "AllLib.tgz", 0x330000, 0x300000, 0x320000, true},
	{"vendor", "vendor", 0x020000, 0x010000, 0, false},
	{"zepacfg", "zepacfg", 0x040000, 0x020000, 0, false},
	{"RedBoot Config", "RedBoot Config", 0x020000, 0x001000, 0, false},
	{"FIS Directory", "FIS Directory", 0x010000, 0x010000, 0, false},
};

struct Layout {
	uint32_t start[8], size[8], dataLength[8], image[8];
};

// The layout of a flash of `mib` MiB, a multiple of 8.
Layout Scaled(uint32_t mib)
{
	uint32_t k = mib / 8, at = 0;
	Layout l{};
	for (int i = 0; i < 8; i++) {
		const Part &p = kParts[i];
		l.start[i] = at;
		l.size[i] = p.grows ? p.size * k : p.size;
		l.dataLength[i] = p.grows ? p.dataLength * k : p.dataLength;
		l.image[i] = p.grows ? p.image * k : p.image;
		at += l.size[i];
	}
	// AllLib.tgz takes what the fixed partitions leave.
	l.size[3] += mib * 0x100000 - at;
	for (int i = 4; i < 8; i++)
		l.start[i] += mib * 0x100000 - at;
	return l;
}

// The appliance of one flash size as every run starts from: the old flash and the package.
struct Appliance {
	Layout layout;
	std::string flash, mtd;
};

Appliance Prepare(uint32_t mib)
{
	const Layout l = Scaled(mib);
	std::vector<testkit::flash::FisPart> parts;
	for (int i = 0; i < 8; i++)
		parts.push_back({kParts[i].name, l.start[i], l.size[i], l.dataLength[i]});
	Appliance a{l, testkit::flash::FisFlash(parts, mib * 0x100000), testkit::flash::FisWindows(parts)};
	std::filesystem::remove_all(kPackage);
	testkit::MakeDirs(kPackage);
	for (int i = 0; i < 8; i++) {
		if (l.image[i])
			testkit::WriteFile(kPackage + "/" + kParts[i].file, testkit::flash::Pattern(l.image[i], i));
	}
	return a;
}

// The old flash again, and no copies of it left from the run before: nor the record
// beside them, which would make the next update take this flash for one it must restore.
void Lay(const Appliance &a)
{
	ap::Set("faults", "");
	ap::SetFlash(a.flash);
	ap::Set("mtd", a.mtd);
	std::filesystem::remove_all(kPackage + "/b@ckup");
	std::filesystem::remove(kPackage + "/b@ckup.state");
	std::filesystem::remove_all(kPackage + "/bare");
	ap::ClearLog();
}

// The flash phase as the driver runs it, in this (fresh) process.
int FlashPhase()
{
	testkit::flash::LoadPackage(kPackage, {});
	int bytes = 0;
	int n = ZEPAMTDGetPartitionInfo(gszDevMtdPartition, nullptr, 0, &bytes);
	if (n <= 0)
		return 18;
	std::vector<FISENTRY> entries(n);
	if (ZEPAMTDGetPartitionInfo(gszDevMtdPartition, entries.data(), bytes, &bytes) != n)
		return 18;
	if (UPDTInitPatchInfo(entries.data(), n) < 0)
		return 19;
	if (UPDTBackupOldPartition(entries.data(), n) < 0)
		return 15;
	return UPDTDoPatch(entries.data(), n) < 0 ? 20 : 0;
}

// The high-water mark of a process's resident memory in KiB (VmHWM), 0 when unknown.
// A spawned process's rusage starts from its parent's mark, so the kernel's count of
// the process's own memory is read instead.
bool Check(bool ok, const char *what)
{
	if (!ok)
		fprintf(stderr, "flash_bench: %s\n", what);
	return ok;
}

// The same work with nothing around it.
bool BareIo(const Layout &l)
{
	std::string dir = kPackage + "/bare";
	testkit::MakeDirs(dir);
	for (int i = 0; i < 8; i++) {
		std::string cmd = "/bin/dd if=/dev/mtd" + std::to_string(i) + " of='" + dir + "/mtd_" +
		                  kParts[i].name + "' bs=16384 2>/dev/null";
		if (!Check(system(cmd.c_str()) == 0, "dd failed"))
			return false;
	}
	std::vector<char> chunk(16384), want(8192), have(8192);
	for (int i = 0; i < 8; i++) {
		if (!l.image[i])
			continue;
		std::string dev = "/dev/mtd" + std::to_string(i), path = kPackage + "/" + kParts[i].file;
		int fd = open(dev.c_str(), O_RDWR);
		erase_info_user erase{0, l.size[i]};
		if (!Check(fd >= 0 && ioctl(fd, MEMERASE, &erase) == 0, "erase failed"))
			return false;
		int in = open(path.c_str(), O_RDONLY);
		for (ssize_t got; (got = read(in, chunk.data(), chunk.size())) > 0;) {
			if (!Check(write(fd, chunk.data(), got) == got, "write failed"))
				return false;
		}
		close(fd);
		lseek(in, 0, SEEK_SET);
		fd = open(dev.c_str(), O_RDONLY);
		for (ssize_t got; (got = read(in, want.data(), want.size())) > 0;) {
			if (!Check(read(fd, have.data(), got) == got && memcmp(want.data(), have.data(), got) == 0,
			           "read-back differs"))
				return false;
		}
		close(fd);
		close(in);
	}
	return true;
}

// The device requests of the emulator's log by kind ("read", "write", "MEMERASE", ...).
std::map<std::string, long> Requests()
{
	std::map<std::string, long> count;
	std::istringstream in(ap::Log());
	for (std::string line; std::getline(in, line);) {
		std::istringstream words(line);
		std::string device, request;
		if (words >> device >> request)
			count[request]++;
	}
	return count;
}

struct PhaseRun {
	double seconds = 0;
	long peakKiB = 0;
};

// A failed run's own output, which the sandbox takes with it.
void ShowConsole()
{
	std::string text = testkit::ReadFile(kConsole).value_or("");
	size_t from = text.size();
	for (int lines = 0; from > 0 && lines <= 20; from--) {
		if (text[from - 1] == '\n')
			lines++;
	}
	fprintf(stderr, "-- its output, last lines:\n%s", text.c_str() + from);
}

// The flash phase in a process of its own, its output to the console file.
bool RunPhase(const char *self, PhaseRun &run)
{
	posix_spawn_file_actions_t io;
	posix_spawn_file_actions_init(&io);
	posix_spawn_file_actions_addopen(&io, 1, kConsole, O_WRONLY | O_CREAT | O_APPEND, 0644);
	posix_spawn_file_actions_adddup2(&io, 1, 2);
	char *args[] = {(char *)self, (char *)"--phase", nullptr};
	pid_t pid;
	int status = 0;
	int err = posix_spawn(&pid, "/proc/self/exe", &io, nullptr, args, environ);
	posix_spawn_file_actions_destroy(&io);
	if (err != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
	    WEXITSTATUS(status) != 0) {
		fprintf(stderr, "flash_bench: the flash phase failed (status %d)\n", status);
		ShowConsole();
		return false;
	}
	FILE *in = fopen(kPhaseResult, "r");
	bool ok = in && fscanf(in, "%lf %ld", &run.seconds, &run.peakKiB) == 2;
	if (in)
		fclose(in);
	return Check(ok, "the flash phase left no figures");
}

// A process's resident memory by kind, in KiB, as /proc/PID/status gives it: VmRSS is
// the sum of the private pages (RssAnon) and of those of files (RssFile: the program's
// and its libraries' code and data, which other processes mapping them share) and of
// shared memory (RssShmem).
struct Resident {
	long total = 0, anon = 0, file = 0, shmem = 0;
};

Resident ReadResident(pid_t pid)
{
	Resident r;
	FILE *in = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
	char line[256];
	while (in && fgets(line, sizeof line, in)) {
		sscanf(line, "VmRSS: %ld kB", &r.total);
		sscanf(line, "RssAnon: %ld kB", &r.anon);
		sscanf(line, "RssFile: %ld kB", &r.file);
		sscanf(line, "RssShmem: %ld kB", &r.shmem);
	}
	if (in)
		fclose(in);
	return r;
}

// The calls that can give resident pages back (or map over them). Between two of them a
// process's resident memory only grows.
bool MayShrink(uint64_t nr)
{
	switch (nr) {
	case SYS_munmap:
	case SYS_mremap:
	case SYS_madvise:
	case SYS_brk:
#ifdef SYS_mmap
	case SYS_mmap:
#endif
#ifdef SYS_mmap2
	case SYS_mmap2:
#endif
		return true;
	default:
		return false;
	}
}

struct Peak {
	long highWaterKiB = 0; // VmHWM at its exit
	Resident at;           // the largest sample: the peak and how it splits
};

// Runs a program traced, its output to the console file, and finds its peak resident
// memory and what the peak is made of. The kernel's high-water mark alone has no split,
// so the process is sampled where its resident memory can fall: at the entry of every
// call that may unmap or discard pages, and at its exit. Since it only grows in between,
// the largest sample is the peak (it matches VmHWM) and its split is the peak's.
bool TracedPeak(const char *what, const char *path, char *const args[], Peak &peak)
{
	pid_t pid = fork();
	if (pid == 0) {
		int out = open(kConsole, O_WRONLY | O_CREAT | O_APPEND, 0644);
		if (out < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0 || chdir("/") != 0 ||
		    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
			_exit(126);
#ifdef __SANITIZE_ADDRESS__
		// The leak check stops the process's threads with ptrace, which a traced
		// process refuses; the program's own tests check it for leaks.
		std::string options = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
		setenv("ASAN_OPTIONS", (options + ":detect_leaks=0").c_str(), 1);
#endif
		execv(path, args);
		_exit(127);
	}
	int status = 0;
	// Stopped at its exec; from there on it stops at each call and at its exit.
	long options = PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL;
	if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status) ||
	    ptrace(PTRACE_SETOPTIONS, pid, nullptr, (void *)options) != 0 ||
	    ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr) != 0) {
		fprintf(stderr, "flash_bench: %s could not be started (status %d)\n", what, status);
		return false;
	}
	peak = Peak{};
	auto sample = [&] {
		Resident r = ReadResident(pid);
		if (r.total > peak.at.total)
			peak.at = r;
	};
	while (waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
		// Signals it receives are passed on; the stops at its calls and its exit are
		// the tracer's own.
		int sig = WSTOPSIG(status);
		if (sig == (SIGTRAP | 0x80)) {
			struct __ptrace_syscall_info call {};
			if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, (void *)sizeof call, &call) > 0 &&
			    call.op == PTRACE_SYSCALL_INFO_ENTRY && MayShrink(call.entry.nr))
				sample();
			sig = 0;
		} else if (sig == SIGTRAP && status >> 16 == PTRACE_EVENT_EXIT) {
			sample();
			peak.highWaterKiB = bench::HighWaterKiB(std::to_string(pid));
			sig = 0;
		}
		ptrace(PTRACE_SYSCALL, pid, nullptr, (void *)(long)sig);
	}
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
		fprintf(stderr, "flash_bench: %s failed (status %d)\n", what, status);
		ShowConsole();
		return false;
	}
	return true;
}

int Usage(const char *self)
{
	fprintf(stderr,
	        "usage: %s [ROUNDS] [--flash MIB]          time the flash phase against the bare I/O\n"
	        "       %s --memory [--runs RUNS] MIB...   peak resident memory at each flash size\n"
	        "(MIB a multiple of 8, 8 to 128)\n",
	        self, self);
	return 2;
}

bool FlashMiB(const char *text, uint32_t &mib)
{
	char *end;
	unsigned long v = strtoul(text, &end, 10);
	mib = (uint32_t)v;
	return *end == '\0' && v >= 8 && v <= 128 && v % 8 == 0;
}

// The appliance the whole update runs on, laid out as the updater expects to find it.
void LayOutSystem()
{
	namespace upd = testkit::updater;
	upd::LayOut(upd::InstalledVersion(), upd::InstalledInfo(), upd::PackageVersion());
	testkit::WriteFile("/etc/crontab", "");
	testkit::MakeDirs("/initrd"); // booted from its initrd, as the appliance is
	testkit::MakeDirs("/var/services/photo");
}

// Rounds of the flash phase and the bare I/O on a flash of `mib` MiB.
int Time(const char *self, int rounds, uint32_t mib)
{
	const Appliance appliance = Prepare(mib);
	const Layout &layout = appliance.layout;
	std::vector<double> phase, bare, ratio;
	PhaseRun run;
	std::map<std::string, long> phaseRequests, bareRequests;
	for (int r = 0; r < rounds; r++) {
		// A round runs each kTries times, by turns, and keeps each one's best time: a
		// burst of load on a shared machine then has to hit all tries of one side to
		// move the round's ratio. Each side takes the first turn every other round.
		double product = 1e9, io = 1e9;
		for (int turn = 0; turn < 2 * kTries; turn++) {
			Lay(appliance);
			if ((turn + r) % 2 == 0) {
				if (!RunPhase(self, run))
					return 1;
				product = std::min(product, run.seconds);
				if (r == 0)
					phaseRequests = Requests();
			} else {
				auto t0 = std::chrono::steady_clock::now();
				if (!BareIo(layout))
					return 1;
				io = std::min(io, bench::Seconds(t0));
				if (r == 0)
					bareRequests = Requests();
			}
		}
		phase.push_back(product);
		bare.push_back(io);
		ratio.push_back(product / io);
	}
	auto [pMin, pMax] = std::minmax_element(phase.begin(), phase.end());
	auto [bMin, bMax] = std::minmax_element(bare.begin(), bare.end());
	auto [rMin, rMax] = std::minmax_element(ratio.begin(), ratio.end());
	printf("flash phase against the bare I/O it cannot avoid, %u MiB flash, best of %d tries a round\n",
	       mib, kTries);
	printf("  flash phase  %.3f s median (%.3f to %.3f)\n", bench::Median(phase), *pMin, *pMax);
	printf("  bare I/O     %.3f s median (%.3f to %.3f)\n", bench::Median(bare), *bMin, *bMax);
	printf("  ratio        %.2f median of %d rounds; middle half %.2f to %.2f, all %.2f to %.2f\n",
	       bench::Median(ratio), rounds, bench::Quantile(ratio, 0.25), bench::Quantile(ratio, 0.75), *rMin, *rMax);
	printf("  device requests of one run, flash phase / bare I/O:");
	std::map<std::string, long> kinds = phaseRequests;
	kinds.insert(bareRequests.begin(), bareRequests.end());
	const char *sep = " ";
	for (const auto &[kind, n] : kinds) {
		printf("%s%s %ld/%ld", sep, kind.c_str(), phaseRequests[kind], bareRequests[kind]);
		sep = ", ";
	}
	printf("\n");
	return 0;
}

// The peak resident memory of the flash phase and of a whole update at each flash size,
// the highest of `runs` runs: how many pages of the shared libraries (ICU's above all)
// the kernel maps around those a run touches varies by some 100 KiB with what the rest
// of the machine does with them.
int Memory(int runs, const std::vector<uint32_t> &sizes)
{
	std::vector<Peak> phase(sizes.size()), update(sizes.size());
	std::string updater = kPackage + "/updater";
	char *phaseArgs[] = {(char *)"flash_bench", (char *)"--phase", nullptr};
	char *updateArgs[] = {updater.data(), nullptr};
	for (int t = 0; t < runs; t++) {
		for (size_t i = 0; i < sizes.size(); i++) {
			const Appliance appliance = Prepare(sizes[i]);
			Peak p;
			Lay(appliance);
			if (!TracedPeak("the flash phase", "/proc/self/exe", phaseArgs, p))
				return 1;
			if (p.highWaterKiB > phase[i].highWaterKiB)
				phase[i] = p;
			Lay(appliance);
			LayOutSystem();
			if (!TracedPeak("the updater", ZEPA_UPDATER_PATH, updateArgs, p))
				return 1;
			if (p.highWaterKiB > update[i].highWaterKiB)
				update[i] = p;
		}
	}
	printf("peak resident memory by flash size, highest of %d run%s, and what it is made of at the peak (KiB)\n",
	       runs, runs > 1 ? "s" : "");
	printf("  %-8s  %-30s  %6s  %7s  %6s  %5s%s\n", "flash", "", "peak", "private", "files", "shmem",
	       sizes.size() > 1 ? "  peak against the first" : "");
	for (size_t i = 0; i < sizes.size(); i++) {
		for (const auto &[name, peaks] : {std::pair{"flash phase", &phase}, {"whole update (updater command)", &update}}) {
			const Peak &p = (*peaks)[i];
			printf("  %4u MiB  %-30s  %6ld  %7ld  %6ld  %5ld", sizes[i], name, p.highWaterKiB, p.at.anon,
			       p.at.file, p.at.shmem);
			if (i > 0)
				printf("  %+ld", p.highWaterKiB - (*peaks)[0].highWaterKiB);
			printf("\n");
		}
	}
	printf("  peak: the kernel's high-water mark (VmHWM); private: the process's own pages (RssAnon);\n"
	       "  files: pages of the program and its shared libraries, shared with every process that\n"
	       "  maps them (RssFile); shmem: shared memory (RssShmem). The split is sampled at each call\n"
	       "  that can unmap or discard pages and at exit: the largest sample is the peak.\n");
	return 0;
}

} // namespace

int main(int argc, char **argv)
{
	if (!bench::InSandbox(argv[0]))
		return 2;
	if (argc == 2 && strcmp(argv[1], "--phase") == 0) {
		// The process's own high-water mark, without the dd children it waits for; the
		// time of the phase alone, without this program's start.
		auto t0 = std::chrono::steady_clock::now();
		int code = FlashPhase();
		double seconds = bench::Seconds(t0);
		FILE *out = fopen(kPhaseResult, "w");
		if (out) {
			fprintf(out, "%.6f %ld\n", seconds, bench::HighWaterKiB("self"));
			fclose(out);
		}
		return code;
	}
	unlink(kConsole);
	LayOutSystem();
	if (argc >= 2 && strcmp(argv[1], "--memory") == 0) {
		int runs = 5;
		std::vector<uint32_t> sizes;
		for (int i = 2; i < argc; i++) {
			uint32_t mib;
			char *end;
			if (strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
				runs = (int)strtol(argv[++i], &end, 10);
				if (*end || runs <= 0)
					return Usage(argv[0]);
			} else if (!FlashMiB(argv[i], mib)) {
				return Usage(argv[0]);
			} else {
				sizes.push_back(mib);
			}
		}
		return sizes.empty() ? Usage(argv[0]) : Memory(runs, sizes);
	}
	int rounds = 20;
	uint32_t mib = 8;
	for (int i = 1; i < argc; i++) {
		char *end;
		if (strcmp(argv[i], "--flash") == 0 && i + 1 < argc) {
			if (!FlashMiB(argv[++i], mib))
				return Usage(argv[0]);
		} else {
			rounds = (int)strtol(argv[i], &end, 10);
			if (*end || rounds <= 0)
				return Usage(argv[0]);
		}
	}
	return Time(argv[0], rounds, mib);
}
