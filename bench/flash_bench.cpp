// The flash phase on an 8 MiB emulated flash against the bare I/O it cannot avoid: dd of
// every partition to the backup folder, then erase, write and read-back of the new
// images, through the same emulator. Prints both times, their ratio and the peak
// resident memory of the flash phase, which runs in a process of its own.
#include <fcntl.h>
#include <linux/magic.h>
#include <mtd/mtd-user.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "appliance.h"
#include "flash_package.h"
#include "mtd.h"
#include "patch.h"
#include "testkit.h"
#include "updater.h"
#include "updater_run.h"

extern char **environ;

namespace ap = testkit::appliance;

namespace {

constexpr uint32_t kBlock = 0x10000;
const std::string kPackage = "/volume1/upd@te";

struct Part {
	const char *name;
	uint32_t start, size, dataLength, image; // image: bytes of the new image, 0 none
};

// 8 MiB in the standard layout; the package carries zImage, rd.bin and AllLib.tgz.
const Part kParts[8] = {
	{"RedBoot", 0x000000, 0x040000, 0x030000, 0},
	{"zImage", 0x040000, 0x200000, 0x1C0000, 0x1E0000},
	{"rd.gz", 0x240000, 0x200000, 0x1C0000, 0x1F0000},
	{"AllLib.tgz", 0x440000, 0x330000, 0x300000, 0x320000},
	{"vendor", 0x770000, 0x020000, 0x010000, 0},
	{"zepacfg", 0x790000, 0x040000, 0x020000, 0},
	{"RedBoot Config", 0x7D0000, 0x020000, 0x001000, 0},
	{"FIS Directory", 0x7F0000, 0x010000, 0x010000, 0},
};
const char *const kFiles[8] = {"RedBoot.msys", "zImage", "rd.bin", "AllLib.tgz",
                               "vendor", "zepacfg", "RedBoot Config", "FIS Directory"};

void Lay()
{
	std::string image(0x800000, '\xFF'), dir;
	for (int i = 0; i < 7; i++)
		image.replace(kParts[i].start, kParts[i].dataLength,
		              testkit::flash::Pattern(kParts[i].dataLength, 100 + i));
	for (const Part &p : kParts)
		dir += ap::FisEntry(p.name, p.start, p.size, p.dataLength);
	image.replace(kParts[7].start, dir.size(), dir);
	ap::Set("faults", "");
	ap::SetFlash(image);
	std::string windows = "erasesize 0x10000\n";
	for (int i = 0; i < 8; i++)
		windows += "mtd" + std::to_string(i) + " " + std::to_string(kParts[i].start) + " " +
		           std::to_string(kParts[i].size) + "\n";
	ap::Set("mtd", windows);
	testkit::Shell("rm -rf '" + kPackage + "'");
	std::map<std::string, std::string> images;
	for (int i = 0; i < 8; i++) {
		if (kParts[i].image)
			images[kFiles[i]] = testkit::flash::Pattern(kParts[i].image, i);
	}
	testkit::flash::LoadPackage(kPackage, images);
}

double Seconds(std::chrono::steady_clock::time_point since)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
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
// A process spawned by this one starts with this one's mark in its rusage, so the
// kernel's own count of that process's memory is read instead.
long HighWaterKiB(const std::string &pid)
{
	FILE *in = fopen(("/proc/" + pid + "/status").c_str(), "r");
	long kib = 0;
	char line[256];
	while (in && fgets(line, sizeof line, in)) {
		if (sscanf(line, "VmHWM: %ld kB", &kib) == 1)
			break;
	}
	if (in)
		fclose(in);
	return kib;
}

bool Check(bool ok, const char *what)
{
	if (!ok)
		fprintf(stderr, "flash_bench: %s\n", what);
	return ok;
}

// The same work with nothing around it.
bool BareIo()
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
		if (!kParts[i].image)
			continue;
		std::string dev = "/dev/mtd" + std::to_string(i), path = kPackage + "/" + kFiles[i];
		int fd = open(dev.c_str(), O_RDWR);
		erase_info_user erase{0, kParts[i].size};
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

} // namespace

int main(int argc, char **argv)
{
	struct statfs st;
	const char *marker = getenv("ZEPA_SANDBOX");
	if (!marker || strcmp(marker, "1") != 0 || statfs("/etc", &st) != 0 || st.f_type != TMPFS_MAGIC) {
		fprintf(stderr, "%s: refusing to run outside the test sandbox (scripts/bench)\n", argv[0]);
		return 2;
	}
	if (argc == 2 && strcmp(argv[1], "--phase") == 0) {
		// The process's own high-water mark, without the dd children it waits for.
		long before = HighWaterKiB("self");
		int code = FlashPhase();
		long after = HighWaterKiB("self");
		FILE *out = fopen("/tmp/flash_bench.rss", "w");
		if (out) {
			fprintf(out, "%ld %ld\n", before, after);
			fclose(out);
		}
		return code;
	}
	int rounds = argc == 2 ? atoi(argv[1]) : 5;
	if (rounds <= 0)
		rounds = 5;

	double phase = 0, bare = 0;
	long startRss = 0, selfPeak = 0;
	for (int r = 0; r < rounds; r++) {
		Lay();
		auto t0 = std::chrono::steady_clock::now();
		pid_t pid;
		char *args[] = {argv[0], (char *)"--phase", nullptr};
		int status = 0;
		if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, args, environ) != 0 ||
		    waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
			fprintf(stderr, "flash_bench: the flash phase failed (status %d)\n", status);
			return 1;
		}
		phase += Seconds(t0);
		if (FILE *in = fopen("/tmp/flash_bench.rss", "r")) {
			long start = 0, end = 0;
			if (fscanf(in, "%ld %ld", &start, &end) == 2) {
				startRss = std::max(startRss, start);
				selfPeak = std::max(selfPeak, end);
			}
			fclose(in);
		}

		Lay();
		t0 = std::chrono::steady_clock::now();
		if (!BareIo())
			return 1;
		bare += Seconds(t0);
	}
	// The updater command itself, a whole update of the same package: its high-water
	// mark, looked at every millisecond while it runs.
	Lay();
	namespace upd = testkit::updater;
	upd::LayOut(upd::InstalledVersion(), upd::InstalledInfo(), upd::PackageVersion());
	std::string argv0 = kPackage + "/updater";
	char *updArgs[] = {argv0.data(), nullptr};
	pid_t pid;
	int status = 0;
	long updaterPeak = 0;
	if (posix_spawn(&pid, ZEPA_UPDATER_PATH, nullptr, nullptr, updArgs, environ) != 0)
		return 1;
	for (;;) {
		updaterPeak = std::max(updaterPeak, HighWaterKiB(std::to_string(pid)));
		pid_t done = waitpid(pid, &status, WNOHANG);
		if (done == pid)
			break;
		if (done < 0)
			return 1;
		usleep(1000);
	}
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
		fprintf(stderr, "flash_bench: the updater failed (status %d)\n", status);
		return 1;
	}

	printf("flash phase, 8 MiB flash: %.3f s per run (%d runs)\n", phase / rounds, rounds);
	printf("bare I/O it cannot avoid: %.3f s per run\n", bare / rounds);
	printf("ratio: %.2f\n", phase / bare);
	printf("peak resident memory of the flash phase: %ld KiB (%ld KiB before it began)\n",
	       selfPeak, startRss);
	printf("peak resident memory of the updater command, whole update: %ld KiB\n", updaterPeak);
	return 0;
}
