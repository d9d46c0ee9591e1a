// Runs the real updater command inside the test's sandbox, on an installed system and a
// package that the test lays out as files.
#ifndef ZEPA_TESTKIT_UPDATER_RUN_H
#define ZEPA_TESTKIT_UPDATER_RUN_H

#include <stdint.h>

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "testkit.h"

namespace testkit::updater {

constexpr char kPackageDir[] = "/volume1/upd@te";
constexpr char kProgress[] = "/tmp/update.progress";
constexpr char kMessage[] = "/tmp/update.message";
constexpr char kLog[] = "/var/log/zepaupdate.log";

struct Result {
	int status = -1;    // exit status, -1 when the command did not exit normally
	std::string output; // what it printed on standard output
};

// Runs the updater with argv[0] set to argv0 (which decides its package directory) and
// the given options, from the working directory cwd.
Result Run(const std::string &argv0, const std::vector<std::string> &args = {},
           const std::string &cwd = "/");

using Keys = std::map<std::string, std::string>;
// Writes a key=value file as the appliance does ("key=\"value\"" lines).
void WriteKeys(const std::string &path, const Keys &keys);

// An installed system of build 700 and a newer package of the same model line for it,
// which pass the analysis; a test changes what it examines.
Keys InstalledVersion();
Keys InstalledInfo();
Keys PackageVersion();
// Whether the folder holds an image file of either layout.
bool HasAnImage(const std::string &dir);
// The image LayOut puts in a package that has none: the boot loader's, as LayStandardFlash
// and LayTovlinFlash lay that partition (erased, with 0x100 bytes of data), so a run
// that writes it leaves their flash as it was.
constexpr char kUnchangedImage[] = "RedBoot.msys";
std::string UnchangedImage();
// Lays out /etc.defaults, the package "VERSION" in kPackageDir (with UnchangedImage() when
// the folder has no image) and a system partition of the given size in sectors (the
// partitioning tool's listing of /dev/hda).
void LayOut(const Keys &installedVersion, const Keys &installedInfo, const Keys &package,
            long long systemSectors = 2000000);
// The same for an installed system of the given build and a package of build 900: the
// build decides which migrations the update runs.
void LayOutFromBuild(int installedBuild);
// Runs the updater of kPackageDir, as the software that starts an update does.
Result RunPackage(const std::vector<std::string> &args = {});
// The same, ended by SIGALRM (status -1) when it runs longer than seconds.
Result RunPackageWithin(unsigned seconds, const std::vector<std::string> &args = {});

// The write by which a run of the updater of kPackageDir on the present layout announces
// its flash phase ("P:0:": every fix-up done, the flash untouched), as strace's inject
// counts the writes; 0 when the run, traced whole, announces none. Its exit status goes to
// status. Not under qemu-user, which strace would stop instead of the updater.
int FlashPhaseWrite(int *status);
// A run on the same layout killed as it enters that write; false when it was not killed.
// It leaves its kept copies and the records that name them: ClearKilledRun removes them
// with the package folder, so that the next run is no rerun of the killed one.
bool KilledAtWrite(int nth);
void ClearKilledRun();

// The syslog lines at error level that are head, a source line number, then tail; and
// whether one is exactly the text.
int CountLogged(Syslog &log, const std::string &head, const std::string &tail);
bool LoggedExactly(Syslog &log, const std::string &text);

// The standard layout on the emulated flash: eight partitions of one 64 KiB block each,
// zImage first and the FIS directory last of the span with one free block before it,
// the boot loader behind. Partition i is /dev/mtdI and lies at StandardBase(i); the
// directory gives each the data length 0x100 + i.
extern const char *const kStandardParts[8];
uint32_t StandardBase(int i);
void LayStandardFlash();
// The entry model line's layout the same way: six partitions, the directory on
// /dev/mtd5.
void LayTovlinFlash();

// Every entry below the folders: its kind, mode, owner and, for a file, its text; for a
// link, its target. What a failed or put-back update must leave as it found.
using Snapshot = std::map<std::string, std::string>;
Snapshot TakeSnapshot(std::initializer_list<const char *> dirs);
// "gone: ", "changed: " (with both entries) and "new: " lines; "" when the same.
std::string SnapshotDifferences(const Snapshot &before, const Snapshot &after);

} // namespace testkit::updater

#endif
