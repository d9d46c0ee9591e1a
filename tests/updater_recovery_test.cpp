// The run after an interrupted update, and two updaters at once, on the emulated
// appliance: a first updater is killed at a system call of its flash phase (strace's
// fault injection), a second one runs with or without a write fault of its own, and the
// flash must end as the new image set, as the old flash byte for byte, or refused with
// the old flash's backup whole; never a success or a roll-back over anything else.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "appliance.h"
#include "flash_package.h"
#include "mtd.h"
#include "patch.h"
#include "patch_private.h"
#include "testkit.h"
#include "updater_run.h"
#include "updater.h"

namespace ap = testkit::appliance;
namespace upd = testkit::updater;
using testkit::flash::Logged;
using testkit::flash::Pattern;
using testkit::flash::Read;

namespace {

const std::string kPackage = upd::kPackageDir;
const std::string kBackup = kPackage + "/b@ckup";
const std::string kRecord = kPackage + "/b@ckup.state";

// The standard layout on 64 KiB blocks, the FIS directory last; rd.bin needs a fifth
// block, which AllLib.tgz lends: rd.gz grows, AllLib.tgz moves up.
struct Part {
	const char *name;
	uint32_t start, size, dataLength;
};
constexpr uint32_t kBlock = 0x10000;
const Part kOld[8] = {
	{"RedBoot", 0x000000, 0x20000, 0x8000},     {"zImage", 0x020000, 0x40000, 0x30000},
	{"rd.gz", 0x060000, 0x40000, 0x38000},      {"AllLib.tgz", 0x0A0000, 0x30000, 0x28000},
	{"vendor", 0x0D0000, 0x10000, 0x4000},      {"zepacfg", 0x0E0000, 0x10000, 0x2000},
	{"RedBoot Config", 0x0F0000, 0x10000, 0x1000}, {"FIS Directory", 0x100000, 0x10000, 0x10000},
};
const Part kNew[8] = {
	kOld[0], {"zImage", 0x020000, 0x40000, 0x38000}, {"rd.gz", 0x060000, 0x50000, 0x48000},
	{"AllLib.tgz", 0x0B0000, 0x20000, 0x10000}, kOld[4], kOld[5], kOld[6], kOld[7],
};

std::map<std::string, std::string> Images()
{
	return {{"zImage", Pattern(0x38000, 1)}, {"rd.bin", Pattern(0x48000, 2)},
	        {"AllLib.tgz", Pattern(0x10000, 3)}};
}

std::string Directory(const std::vector<Part> &parts)
{
	std::string dir;
	for (const Part &p : parts)
		dir += ap::FisEntry(p.name, p.start, p.size, p.dataLength);
	return dir + std::string(kBlock - dir.size(), '\xFF');
}

std::string OldFlash()
{
	std::string image(0x110000, '\xFF');
	for (int i = 0; i < 7; i++)
		image.replace(kOld[i].start, kOld[i].dataLength, Pattern(kOld[i].dataLength, 100 + i));
	image.replace(kOld[7].start, kBlock, Directory({std::begin(kOld), std::end(kOld)}));
	return image;
}

std::string NewFlash()
{
	std::string image = OldFlash();
	auto images = Images();
	const char *files[] = {nullptr, "zImage", "rd.bin", "AllLib.tgz"};
	for (int i = 1; i <= 3; i++) {
		std::string part(kNew[i].size, '\xFF');
		part.replace(0, images[files[i]].size(), images[files[i]]);
		image.replace(kNew[i].start, kNew[i].size, part);
	}
	image.replace(kOld[7].start, kBlock, Directory({std::begin(kNew), std::end(kNew)}));
	return image;
}

std::string Windows(const Part (&parts)[8])
{
	std::string text = "erasesize 0x00010000\n";
	char line[64];
	for (int i = 0; i < 8; i++) {
		snprintf(line, sizeof line, "mtd%d 0x%08X 0x%08X\n", i, parts[i].start, parts[i].size);
		text += line;
	}
	return text;
}

// The MSys flash of 967 units; rd.bin needs a ninth unit, which zImage lends.
constexpr uint32_t kUnit = 16384;
const uint32_t kOldUnits[8] = {2, 8, 8, 6, 1, 1, 1, 1};
const uint32_t kOldLength[8] = {0x6000, 0x1C000, 0x1E000, 0x14000, 0x3000, 0x2000, 0x1000, 0x4000};
const uint32_t kGrownUnits[8] = {2, 7, 9, 6, 1, 1, 1, 1};

uint32_t UnitStart(const uint32_t (&units)[8], int i)
{
	uint32_t start = 0;
	for (int k = 0; k < i; k++)
		start += units[k] * kUnit;
	return start;
}

std::map<std::string, std::string> MSysImages()
{
	return {{"zImage", Pattern(0x18000, 1)}, {"rd.bin", Pattern(0x24000, 2)}};
}

std::string MSysOldFlash()
{
	std::string image(967 * kUnit, '\xFF');
	for (int i = 0; i < 8; i++)
		image.replace(UnitStart(kOldUnits, i), kOldLength[i], Pattern(kOldLength[i], 200 + i));
	return image;
}

std::string MSysGrownFlash()
{
	std::string old = MSysOldFlash(), image(967 * kUnit, '\xFF');
	auto images = MSysImages();
	for (int i = 0; i < 8; i++) {
		std::string data = i == 1   ? images["zImage"]
		                   : i == 2 ? images["rd.bin"]
		                            : old.substr(UnitStart(kOldUnits, i), kOldUnits[i] * kUnit);
		image.replace(UnitStart(kGrownUnits, i), data.size(), data);
	}
	return image;
}

std::string MSysWindows(const uint32_t (&units)[8], bool withLength)
{
	std::string text;
	char line[64];
	for (int i = 0; i < 8; i++) {
		snprintf(line, sizeof line, "mtd%d 0x%08X 0x%08X", i, UnitStart(units, i), units[i] * kUnit);
		text += line;
		if (withLength) {
			snprintf(line, sizeof line, " 0x%08X", kOldLength[i]);
			text += line;
		}
		text += "\n";
	}
	return text;
}

// Start and size of every window, without the data lengths the driver counts itself.
std::string MSysPlaces()
{
	std::string out, all = ap::Get("mtd");
	for (size_t at = 0, end; (end = all.find('\n', at)) != std::string::npos; at = end + 1) {
		if (all.compare(at, 3, "mtd") == 0)
			out += all.substr(at, 26) + "\n";
	}
	return out;
}

// A write fault of the second run: rd.gz takes no write three times over.
const char kWriteFault[] = "fail mtd2 write 1 EIO\nfail mtd2 write 2 EIO\nfail mtd2 write 3 EIO\n";

class Recovery : public testing::Test {
protected:
	testkit::Syslog log;
	bool msys = false;

	void SetUp() override
	{
		upd::LayOut(upd::InstalledVersion(), upd::InstalledInfo(), upd::PackageVersion());
		Reset();
	}

	// The appliance and the package as before any update.
	void Reset()
	{
		ap::Set("faults", "");
		testkit::Shell("rm -rf '" + kPackage + "' /tmp/update.* " + upd::kLog);
		if (msys) {
			ap::Set("kernel", "flash_kind 1\n");
			ap::SetFlash(MSysOldFlash());
			ap::Set("mtd", MSysWindows(kOldUnits, true));
		} else {
			ap::Set("kernel", "");
			ap::SetFlash(OldFlash());
			ap::Set("mtd", Windows(kOld));
		}
		upd::LayOut(upd::InstalledVersion(), upd::InstalledInfo(), upd::PackageVersion());
		for (const auto &[name, data] : msys ? MSysImages() : Images())
			testkit::WriteFile(kPackage + "/" + name, data);
		// strace runs the updater by this path, which names its package directory.
		unlink((kPackage + "/updater").c_str());
		ASSERT_EQ(symlink(ZEPA_UPDATER_PATH, (kPackage + "/updater").c_str()), 0);
		ap::ClearLog();
		log.Clear();
	}

	static int Run() { return upd::Run(kPackage + "/updater").status; }

	// Runs the updater under strace with the given options; the exit code, or -1 when a
	// signal ended it.
	static int Traced(const std::vector<std::string> &options)
	{
		return testkit::RunTraced(options, kPackage + "/updater");
	}

	// The updater's calls of one kind over a whole update, one line each, once a first
	// update has migrated the configuration as every later run finds it.
	std::vector<std::string> Calls(const std::string &call)
	{
		Reset();
		EXPECT_EQ(Run(), 0);
		Reset();
		EXPECT_EQ(Traced({"-X", "raw", "-o", "/tmp/trace", "-e", "trace=" + call}), 0);
		std::string text = Read("/tmp/trace");
		std::vector<std::string> lines;
		for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
			if (text.compare(at, call.size() + 1, call + "(") == 0) // not a signal's line
				lines.push_back(text.substr(at, end - at));
		}
		return lines;
	}

	// The first updater, killed as it enters its when-th call of the kind.
	static void Killed(const std::string &call, size_t when)
	{
		EXPECT_EQ(Traced({"-o", "/dev/null", "-e", "trace=" + call, "-e",
		                  "inject=" + call + ":signal=KILL:when=" + std::to_string(when)}),
		          -1)
		    << "not killed at " << call << " " << when;
	}

	// The backup holds, whole, the flash of the old image set, or of the new one when a
	// first run had completed the update before it was killed.
	bool BackupHolds(bool newer)
	{
		if (msys) {
			std::string flash = newer ? MSysGrownFlash() : MSysOldFlash();
			const uint32_t(&units)[8] = newer ? kGrownUnits : kOldUnits;
			for (int i = 0; i < 8; i++) {
				if (Read(kBackup + "/mtd_" + upd::kStandardParts[i]) !=
				    flash.substr(UnitStart(units, i), units[i] * kUnit))
					return false;
			}
			return true;
		}
		std::string flash = newer ? NewFlash() : OldFlash();
		for (const Part &p : newer ? kNew : kOld) {
			if (Read(kBackup + "/mtd_" + p.name) != flash.substr(p.start, p.size))
				return false;
		}
		return true;
	}

	bool IsOld()
	{
		return msys ? ap::Flash() == MSysOldFlash() && MSysPlaces() == MSysWindows(kOldUnits, false)
		            : ap::Flash() == OldFlash() && ap::Get("mtd") == Windows(kOld);
	}

	bool IsNew()
	{
		return msys ? ap::Flash() == MSysGrownFlash() && MSysPlaces() == MSysWindows(kGrownUnits, false)
		            : ap::Flash() == NewFlash() && ap::Get("mtd") == Windows(kNew);
	}

	// What the run with that exit code may leave: the new flash after a success, the flash
	// it found whole after a roll-back, else the old one or a refusal that kept a whole
	// backup for the next run, which then completes the update.
	void ExpectWholeOrRefused(int code)
	{
		if (code == 0) {
			EXPECT_TRUE(IsNew()) << "success over a flash that is not the new one";
			EXPECT_FALSE(testkit::Exists(kBackup));
			EXPECT_FALSE(testkit::Exists(kRecord));
		} else if (code == 20 || code == 17) {
			// Rolled back to the flash the run found: the old one, or the new one a first
			// run completed before it was killed.
			EXPECT_TRUE(IsOld() || IsNew()) << "exit " << code << " over a flash that is neither";
		} else if (!IsOld()) {
			ASSERT_EQ(code, 4) << "exit " << code << " over a flash that is neither";
			EXPECT_TRUE(BackupHolds(false) || BackupHolds(true)) << "the backup is not whole";
			ap::Set("faults", "");
			EXPECT_EQ(Run(), 0);
			EXPECT_TRUE(IsNew()) << "the run after the refusal";
		}
	}
};

TEST_F(Recovery, OneUpdateCompletesAndLeavesNoBackupNorRecord)
{
	for (bool road : {false, true}) {
		SCOPED_TRACE(road ? "MSys" : "FIS");
		msys = road;
		Reset();
		ASSERT_EQ(Run(), 0);
		ExpectWholeOrRefused(0);
	}
}

// The state a run cut off between growing rd.gz and moving AllLib.tgz leaves when its
// backup is gone: rd.gz's new entry reaches into AllLib.tgz's old one.
TEST_F(Recovery, DirectoryWhoseEntriesOverlapOrLeaveTheFlashIsRefusedBeforeAnyErase)
{
	struct Case {
		const char *name;
		std::vector<Part> parts;
		const char *message;
	};
	std::vector<Part> cut = {std::begin(kOld), std::end(kOld)};
	cut[2] = kNew[2];
	std::vector<Part> wrap = {std::begin(kOld), std::end(kOld)};
	wrap[0] = {"RedBoot", 0xFFFF0000, 0x20000, 0x8000};
	std::vector<Part> outside = {std::begin(kOld), std::end(kOld)};
	outside[3] = {"AllLib.tgz", 0x110000, 0x30000, 0x28000};
	std::vector<Case> cases = {
		{"overlap", cut, "UPDTInitPatchInfo(L): partition [AllLib.tgz] overlaps [rd.gz]"},
		{"past 4 GiB", wrap,
		 "UPDTInitPatchInfo(L): partition [RedBoot] 0xFFFF0000+0x00020000 lies outside the flash"},
		{"outside the span", outside,
		 "UPDTInitPatchInfo(L): partition [AllLib.tgz] 0x00110000+0x00030000 lies outside the flash"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Reset();
		std::string image = OldFlash();
		image.replace(kOld[7].start, kBlock, Directory(c.parts));
		ap::SetFlash(image);
		EXPECT_EQ(Run(), 19);
		EXPECT_TRUE(ap::Flash() == image);
		std::string requests = ap::Log();
		EXPECT_EQ(requests.find("MEMERASE"), std::string::npos);
		EXPECT_EQ(requests.find(" write"), std::string::npos);
		EXPECT_EQ(Read(upd::kProgress), "P:-19:      ");
		auto lines = Logged(log);
		EXPECT_NE(std::find(lines.begin(), lines.end(), c.message), lines.end()) << c.message;
	}
}

// Records filled from such a directory by hand: writing AllLib.tgz at its stale place
// erases the end of rd.gz, which passed its own check long before.
TEST_F(Recovery, WriteThatSpoilsAnEarlierPartitionFailsTheFlashPhase)
{
	testkit::flash::LoadPackage(kPackage, Images());
	std::vector<FISENTRY> entries;
	for (const Part &p : kOld) {
		FISENTRY e{};
		strcpy(e.name, p.name);
		e.flash_base = p.start;
		e.size = p.size;
		e.data_length = p.dataLength;
		entries.push_back(e);
	}
	ASSERT_EQ(UPDTInitPatchInfo(entries.data(), 8), 0);
	ASSERT_EQ(UPDTBackupOldPartition(entries.data(), 8), 0);
	gPatchInfoTable[2].size = kNew[2].size; // rd.gz grown, AllLib.tgz where it was
	gPatchInfoTable[2].balance = 0;
	log.Clear();
	EXPECT_EQ(UPDTDoPatch(entries.data(), 8), -1);
	auto lines = Logged(log);
	EXPECT_NE(std::find(lines.begin(), lines.end(), "UPDTDoPatch: Finish updating [AllLib.tgz]"),
	          lines.end());
	EXPECT_NE(std::find(lines.begin(), lines.end(),
	                    "UPDTDoPatch(L): [rd.gz] does not hold what was written"),
	          lines.end());
	EXPECT_EQ(UPDTRollBack(entries.data(), 8), 0);
	EXPECT_TRUE(ap::Flash() == OldFlash());
}

// Two points that matter most: FIS killed after rd.gz grew and before AllLib.tgz moved,
// MSys killed between the format and the new layout.
TEST_F(Recovery, RunAfterAKillRestoresTheOldFlashFirst)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the updater";
#endif
	for (bool road : {false, true}) {
		msys = road;
		Reset();
		// FIS: the first read-write open of AllLib.tgz's device moves it. MSys: the
		// layout request follows the format.
		std::string call = msys ? "ioctl" : "openat";
		auto calls = Calls(call);
		auto at = std::find_if(calls.begin(), calls.end(), [&](const std::string &l) {
			if (msys)
				return l.find(", 0x40204d19,") != std::string::npos;
			size_t at = l.find("\"/dev/mtd3\", ");
			return at != std::string::npos &&
			       (strtoul(l.c_str() + at + 13, nullptr, 16) & O_ACCMODE) == O_RDWR;
		});
		ASSERT_NE(at, calls.end());
		size_t when = at - calls.begin() + 1;
		for (const char *faults : {"", kWriteFault}) {
			SCOPED_TRACE(std::string(msys ? "MSys" : "FIS") + (*faults ? " with a write fault" : ""));
			Reset();
			Killed(call, when);
			// The record tells when the backup became complete and what it holds.
			std::string record = Read(kRecord);
			EXPECT_EQ(record.substr(0, 16), "backup complete ");
			EXPECT_NE(record.find(msys ? "\nentry 0x00028000 0x00020000 0x0001E000 rd.gz\n"
			                           : "\nentry 0x00060000 0x00040000 0x00038000 rd.gz\n"),
			          std::string::npos);
			EXPECT_EQ(record.find("update completed"), std::string::npos);
			EXPECT_FALSE(IsOld());
			ap::Set("faults", faults);
			int code = Run();
			ap::Set("faults", "");
			if (!*faults) {
				EXPECT_EQ(code, 0);
				auto lines = Logged(log);
				EXPECT_NE(std::find(lines.begin(), lines.end(),
				                    "UPDTRestoreInterruptedUpdate(L): the flash is restored from "
				                    "[/volume1/upd@te/b@ckup]"),
				          lines.end());
			} else {
				// rd.gz had to come back first and could not: the refusal keeps the backup.
				EXPECT_EQ(code, 4);
				EXPECT_EQ(Read(upd::kProgress).substr(0, 6), "A:-4: ");
				EXPECT_NE(Read(upd::kMessage).find("extramsg=\"An interrupted update left a backup"),
				          std::string::npos);
			}
			ExpectWholeOrRefused(code);
		}
	}
}

// What the record beside the backup says decides the next run: a complete backup and no
// end restores first (or refuses, touching nothing, when it cannot); a backup that never
// became complete, or one whose update ended, is only replaced.
TEST_F(Recovery, RecordBesideTheBackupDecidesTheNextRun)
{
	std::string record = "backup complete 2026/01/02 03:04:05\n";
	for (const Part &p : kOld) {
		char line[96];
		snprintf(line, sizeof line, "entry 0x%08X 0x%08X 0x%08X %s\n", p.start, p.size, p.dataLength,
		         p.name);
		record += line;
	}
	struct Case {
		const char *name;
		std::string record;
		const char *missingCopy; // removed from the otherwise whole backup
		int code;
		bool restores;
	};
	const Case cases[] = {
		{"complete", record, nullptr, 0, true},
		{"complete, a copy missing", record, "mtd_rd.gz", 4, false},
		{"complete, not readable", record + "garbage\n", nullptr, 4, false},
		{"update completed", record + "update completed 2026/01/02 03:05:00\n", "mtd_rd.gz", 0, false},
		{"flash restored", record + "flash restored 2026/01/02 03:05:00\n", nullptr, 0, false},
		{"never complete", "", "mtd_rd.gz", 0, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Reset();
		testkit::MakeDirs(kBackup);
		std::string old = OldFlash();
		for (const Part &p : kOld)
			testkit::WriteFile(kBackup + "/mtd_" + p.name, old.substr(p.start, p.size));
		if (c.missingCopy)
			unlink((kBackup + "/" + c.missingCopy).c_str());
		if (!c.record.empty())
			testkit::WriteFile(kRecord, c.record);
		// A cut-off write: rd.gz's first block erased. Where the update ended the flash is
		// whole: the old one.
		std::string flash = old;
		if (c.restores || c.code == 4)
			flash.replace(kOld[2].start, kBlock, std::string(kBlock, '\xFF'));
		ap::SetFlash(flash);
		ap::ClearLog();
		log.Clear();
		EXPECT_EQ(Run(), c.code);
		auto lines = Logged(log);
		bool restored = std::find(lines.begin(), lines.end(),
		                          "UPDTRestoreInterruptedUpdate(L): the flash is restored from "
		                          "[/volume1/upd@te/b@ckup]") != lines.end();
		EXPECT_EQ(restored, c.restores);
		if (c.code == 0) {
			EXPECT_TRUE(IsNew());
			EXPECT_FALSE(testkit::Exists(kRecord));
			EXPECT_FALSE(testkit::Exists(kBackup));
		} else {
			// Refused: neither the flash nor the backup nor its record changed.
			EXPECT_TRUE(ap::Flash() == flash);
			std::string requests = ap::Log();
			EXPECT_EQ(requests.find("MEMERASE"), std::string::npos);
			EXPECT_EQ(requests.find(" write"), std::string::npos);
			EXPECT_EQ(Read(kRecord), c.record);
			for (const Part &p : kOld) {
				if (!c.missingCopy || std::string("mtd_") + p.name != c.missingCopy) {
					EXPECT_TRUE(Read(kBackup + "/mtd_" + p.name) == old.substr(p.start, p.size)) << p.name;
				}
			}
			EXPECT_EQ(Read(upd::kProgress).substr(0, 6), "A:-4: ");
		}
	}
}

TEST_F(Recovery, SecondUpdaterTouchesNothingWhileTheFirstHoldsTheLock)
{
	struct Case {
		const char *name;
		std::function<void()> lay;
	};
	std::vector<Case> cases = {
		{"lock held", [] {}},
		{"lock file is a symlink", [] { symlink("/etc/planted", "/tmp/update.lock"); }},
		{"lock file is a FIFO", [] { mkfifo("/tmp/update.lock", 0600); }},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Reset();
		unlink("/tmp/update.lock");
		c.lay();
		std::optional<testkit::HeldLock> held;
		if (std::string(c.name) == "lock held")
			held.emplace("/tmp/update.lock", true);
		unlink(upd::kLog);
		EXPECT_EQ(Run(), 5);
		EXPECT_FALSE(testkit::Exists(upd::kProgress));
		EXPECT_FALSE(testkit::Exists(upd::kMessage));
		EXPECT_FALSE(testkit::Exists(upd::kLog));
		EXPECT_FALSE(testkit::Exists(kBackup));
		EXPECT_FALSE(testkit::Exists("/etc/planted"));
		EXPECT_EQ(ap::Log(), "");
		EXPECT_TRUE(IsOld());
		unlink("/tmp/update.lock");
	}
}

TEST_F(Recovery, TwoUpdatersStartedTogether)
{
	for (int round = 0; round < 3; round++) {
		SCOPED_TRACE("round " + std::to_string(round));
		Reset();
		int codes[2];
		std::thread other([&] { codes[1] = Run(); });
		codes[0] = Run();
		other.join();
		std::sort(std::begin(codes), std::end(codes));
		// Both may succeed one after the other; one may find the other running.
		EXPECT_EQ(codes[0], 0);
		EXPECT_TRUE(codes[1] == 0 || codes[1] == 5) << codes[1];
		EXPECT_TRUE(IsNew());
		EXPECT_FALSE(testkit::Exists(kBackup));
		EXPECT_EQ(Read(upd::kProgress), "R:0:        ");
	}
}

// A kill at points spread over the flash phase, then a second run with and without a
// write fault of its own.
constexpr int kShards = 8;
constexpr int kPoints = 40; // per road, over all shards

class RecoveryKill : public Recovery, public testing::WithParamInterface<int> {
protected:
	void Sweep(bool road)
	{
#ifdef ZEPA_TARGET_EMULATOR
		GTEST_SKIP() << "strace would stop qemu-user, not the updater";
#endif
		msys = road;
		Reset();
		auto calls = Calls("openat");
		// The flash phase opens the flash first; the analysis before it does not.
		auto first = std::find_if(calls.begin(), calls.end(), [](const std::string &l) {
			return l.find("\"/dev/mtd") != std::string::npos;
		});
		ASSERT_NE(first, calls.end());
		size_t from = first - calls.begin() + 1, to = calls.size();
		for (int p = GetParam(); p < kPoints; p += kShards) {
			size_t when = from + (to - from) * p / (kPoints - 1);
			for (const char *faults : {"", kWriteFault}) {
				SCOPED_TRACE("killed at openat " + std::to_string(when) + " of " +
				             std::to_string(to) + (*faults ? ", write fault" : ""));
				Reset();
				Killed("openat", when);
				ap::Set("faults", faults);
				int code = Run();
				ap::Set("faults", "");
				ExpectWholeOrRefused(code);
			}
		}
	}
};

TEST_P(RecoveryKill, FisRunAfterAKill) { Sweep(false); }
TEST_P(RecoveryKill, MSysRunAfterAKill) { Sweep(true); }

INSTANTIATE_TEST_SUITE_P(Shard, RecoveryKill, testing::Range(0, kShards));

} // namespace
