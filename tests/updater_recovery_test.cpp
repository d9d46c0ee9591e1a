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
#include "testkit.h"
#include "updater_run.h"
#include "updater.h"

namespace ap = testkit::appliance;
namespace upd = testkit::updater;
using testkit::flash::FisDirectory;
using testkit::flash::FisImages;
using testkit::flash::FisNewFlash;
using testkit::flash::FisOldFlash;
using testkit::flash::FisPart;
using testkit::flash::FisWindows;
using testkit::flash::kFisBlock;
using testkit::flash::kFisNew;
using testkit::flash::kFisOld;
using testkit::flash::kMSysGrown;
using testkit::flash::kMSysOld;
using testkit::flash::kMSysUnit;
using testkit::flash::Logged;
using testkit::flash::MSysGrownFlash;
using testkit::flash::MSysImages;
using testkit::flash::MSysOldFlash;
using testkit::flash::MSysPlaces;
using testkit::flash::MSysStart;
using testkit::flash::MSysWindows;
using testkit::flash::Pattern;
using testkit::flash::Read;

namespace {

const std::string kPackage = upd::kPackageDir;
const std::string kBackup = kPackage + "/b@ckup";
const std::string kRecord = kPackage + "/b@ckup.state";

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
			ap::Set("mtd", MSysWindows(kMSysOld, true));
		} else {
			ap::Set("kernel", "");
			ap::SetFlash(FisOldFlash());
			ap::Set("mtd", FisWindows(kFisOld));
		}
		upd::LayOut(upd::InstalledVersion(), upd::InstalledInfo(), upd::PackageVersion());
		for (const auto &[name, data] : msys ? MSysImages() : FisImages())
			testkit::WriteFile(kPackage + "/" + name, data);
		// the package writes its own images alone
		unlink((kPackage + "/" + upd::kUnchangedImage).c_str());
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
			const auto &parts = newer ? kMSysGrown : kMSysOld;
			for (int i = 0; i < 8; i++) {
				if (Read(kBackup + "/mtd_" + upd::kStandardParts[i]) !=
				    flash.substr(MSysStart(parts, i), parts[i].units * kMSysUnit))
					return false;
			}
			return true;
		}
		std::string flash = newer ? FisNewFlash() : FisOldFlash();
		for (const FisPart &p : newer ? kFisNew : kFisOld) {
			if (Read(kBackup + "/mtd_" + p.name) != flash.substr(p.start, p.size))
				return false;
		}
		return true;
	}

	bool IsOld()
	{
		return msys ? ap::Flash() == MSysOldFlash() && MSysPlaces() == MSysWindows(kMSysOld, false)
		            : ap::Flash() == FisOldFlash() && ap::Get("mtd") == FisWindows(kFisOld);
	}

	bool IsNew()
	{
		return msys ? ap::Flash() == MSysGrownFlash() && MSysPlaces() == MSysWindows(kMSysGrown, false)
		            : ap::Flash() == FisNewFlash() && ap::Get("mtd") == FisWindows(kFisNew);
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
		std::vector<FisPart> parts;
		const char *message;
	};
	std::vector<FisPart> cut = {std::begin(kFisOld), std::end(kFisOld)};
	cut[2] = kFisNew[2];
	std::vector<FisPart> wrap = {std::begin(kFisOld), std::end(kFisOld)};
	wrap[0] = {"RedBoot", 0xFFFF0000, 0x20000, 0x8000};
	std::vector<FisPart> outside = {std::begin(kFisOld), std::end(kFisOld)};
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
		std::string image = FisOldFlash();
		image.replace(kFisOld[7].start, kFisBlock, FisDirectory(c.parts));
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
	testkit::flash::LoadPackage(kPackage, FisImages());
	std::vector<FISENTRY> entries;
	for (const FisPart &p : kFisOld) {
		FISENTRY e{};
		strcpy(e.name, p.name);
		e.flash_base = p.start;
		e.size = p.size;
		e.data_length = p.dataLength;
		entries.push_back(e);
	}
	ASSERT_EQ(UPDTInitPatchInfo(entries.data(), 8), 0);
	ASSERT_EQ(UPDTBackupOldPartition(entries.data(), 8), 0);
	gPatchInfoTable[2].size = kFisNew[2].size; // rd.gz grown, AllLib.tgz where it was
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
	EXPECT_TRUE(ap::Flash() == FisOldFlash());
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
	for (const FisPart &p : kFisOld) {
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
		std::string old = FisOldFlash();
		for (const FisPart &p : kFisOld)
			testkit::WriteFile(kBackup + "/mtd_" + p.name, old.substr(p.start, p.size));
		if (c.missingCopy)
			unlink((kBackup + "/" + c.missingCopy).c_str());
		if (!c.record.empty())
			testkit::WriteFile(kRecord, c.record);
		// A cut-off write: rd.gz's first block erased. Where the update ended the flash is
		// whole: the old one.
		std::string flash = old;
		if (c.restores || c.code == 4)
			flash.replace(kFisOld[2].start, kFisBlock, std::string(kFisBlock, '\xFF'));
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
			for (const FisPart &p : kFisOld) {
				if (!c.missingCopy || std::string("mtd_") + p.name != c.missingCopy) {
					EXPECT_TRUE(Read(kBackup + "/mtd_" + p.name) == old.substr(p.start, p.size)) << p.name;
				}
			}
			EXPECT_EQ(Read(upd::kProgress).substr(0, 6), "A:-4: ");
		}
	}
}

// The name of the records' folder decides whose records a run takes up: a complete backup
// of a run that started from the build that runs now (700) is put back first, from this
// folder or another; one whose run started from another build (an update completed since)
// is dropped unread, and so is one in a folder the name does not point at while that
// folder holds records of its own. Where the folder named holds none (moved or removed
// since), this folder's are the latest there are, and are put back.
TEST_F(Recovery, NamedRecordsAreTakenUpOnlyWhileTheirBuildRuns)
{
	const std::string kOther = "/volume1/upd@te other";
	const char kNamed[] = "/etc/.zepa_update_records";
	struct Case {
		const char *name;
		std::string backupIn, named;
		int from;
		bool restores;
		bool otherHolds = false; // the folder named holds a backup of its own too
	};
	const Case cases[] = {
		{"named here", kPackage, kPackage, 700, true},
		{"named in another folder", kOther, kOther, 700, true},
		{"named here, from another build", kPackage, kPackage, 600, false},
		{"another folder named, holding records", kPackage, kOther, 700, false, true},
		{"another folder named, holding none", kPackage, kOther, 700, true},
	};
	std::string record = "backup complete 2026/01/02 03:04:05\n";
	for (const FisPart &p : kFisOld) {
		char line[96];
		snprintf(line, sizeof line, "entry 0x%08X 0x%08X 0x%08X %s\n", p.start, p.size, p.dataLength,
		         p.name);
		record += line;
	}
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Reset();
		const std::string old = FisOldFlash();
		testkit::MakeDirs(c.backupIn + "/b@ckup");
		for (const FisPart &p : kFisOld)
			testkit::WriteFile(c.backupIn + "/b@ckup/mtd_" + p.name, old.substr(p.start, p.size));
		testkit::WriteFile(c.backupIn + "/b@ckup.state", record);
		if (c.otherHolds) {
			testkit::MakeDirs(kOther + "/b@ckup");
			for (const FisPart &p : kFisOld)
				testkit::WriteFile(kOther + "/b@ckup/mtd_" + p.name, old.substr(p.start, p.size));
			testkit::WriteFile(kOther + "/b@ckup.state", record);
		}
		testkit::WriteFile(kNamed, "records from " + std::to_string(c.from) + "\nfolder " + c.named + "\n");
		// a cut-off write: rd.gz's first block erased
		std::string flash = old;
		flash.replace(kFisOld[2].start, kFisBlock, std::string(kFisBlock, '\xFF'));
		ap::SetFlash(flash);
		log.Clear();
		EXPECT_EQ(Run(), 0) << Read(upd::kLog);
		auto lines = Logged(log);
		bool restored = std::find(lines.begin(), lines.end(),
		                          "UPDTRestoreInterruptedUpdate(L): the flash is restored from [" +
		                              c.backupIn + "/b@ckup]") != lines.end();
		EXPECT_EQ(restored, c.restores);
		EXPECT_EQ(Read(upd::kLog).find("Dropped the records of an earlier update in " + c.backupIn) !=
		              std::string::npos,
		          !c.restores)
		    << Read(upd::kLog);
		EXPECT_TRUE(IsNew());
		for (const std::string &dir : {kPackage, kOther}) {
			EXPECT_FALSE(testkit::Exists(dir + "/b@ckup")) << dir;
			EXPECT_FALSE(testkit::Exists(dir + "/b@ckup.state")) << dir;
		}
		EXPECT_FALSE(testkit::Exists(kNamed));
		ASSERT_EQ(testkit::Shell("rm -rf '" + kOther + "'"), 0);
	}
}

// The index of the first call of the kind whose line holds the text, counted as strace's
// "when" counts (from 1); 0 when none does.
size_t CallHolding(const std::vector<std::string> &calls, const std::string &text)
{
	for (size_t i = 0; i < calls.size(); i++) {
		if (calls[i].find(text) != std::string::npos)
			return i + 1;
	}
	return 0;
}

// Killed as it tells of its success: the record said so first, so the run after it (of
// the same package, here with a write fault of its own) finds no backup to put back, and
// a roll-back of its own goes to the new flash it found.
TEST_F(Recovery, KilledAsItAnnouncesSuccess)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the updater";
#endif
	for (bool road : {false, true}) {
		SCOPED_TRACE(road ? "MSys" : "FIS");
		msys = road;
		Reset();
		size_t when = CallHolding(Calls("write"), ", \"R:0:");
		ASSERT_NE(when, 0u);
		Reset();
		Killed("write", when);
		EXPECT_TRUE(IsNew());
		EXPECT_FALSE(testkit::Exists(kBackup));
		EXPECT_FALSE(testkit::Exists(kRecord));
		log.Clear();
		ap::Set("faults", kWriteFault);
		int code = Run();
		ap::Set("faults", "");
		for (const std::string &line : Logged(log))
			EXPECT_EQ(line.find("UPDTRestoreInterruptedUpdate"), std::string::npos) << line;
		ExpectWholeOrRefused(code);
	}
}

// Killed between the flash and the configuration phase, then the new flash booted (its
// build in the system's version file, /tmp empty): the same package is no longer newer,
// yet its configuration phase runs now; when that fails, the old flash comes back as
// after any failed migration.
TEST_F(Recovery, BootedNewFlashGetsItsConfigurationPhase)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the updater";
#endif
	for (bool road : {false, true}) {
		msys = road;
		Reset();
		size_t when = CallHolding(Calls("write"), ", \"C:0:");
		ASSERT_NE(when, 0u);
		for (bool fails : {false, true}) {
			SCOPED_TRACE(std::string(msys ? "MSys" : "FIS") + (fails ? ", the migration fails" : ""));
			Reset();
			testkit::Shell("rm -rf /usr/zepa/etc/manutil.conf");
			Killed("write", when);
			EXPECT_TRUE(IsNew());
			upd::Keys booted = upd::InstalledVersion();
			booted["minorversion"] = "1";
			booted["buildnumber"] = "800";
			upd::WriteKeys("/etc.defaults/VERSION", booted);
			ASSERT_TRUE(testkit::ClearFolder("/tmp", {"update.lock"}));
			// A configuration file the migration must remove and cannot.
			if (fails)
				testkit::MakeDirs("/usr/zepa/etc/manutil.conf/kept");
			log.Clear();
			EXPECT_EQ(Run(), fails ? 17 : 0);
			auto lines = Logged(log);
			EXPECT_NE(std::find(lines.begin(), lines.end(),
			                    "main(L): the flash of this package is written: its configuration "
			                    "phase runs now"),
			          lines.end());
			EXPECT_TRUE(fails ? IsOld() : IsNew());
			EXPECT_FALSE(testkit::Exists(kBackup));
			EXPECT_FALSE(testkit::Exists(kRecord));
			EXPECT_EQ(Read(upd::kProgress), fails ? "C:-17:      " : "R:0:        ");
			testkit::Shell("rm -rf /usr/zepa/etc/manutil.conf");
		}
	}
}

// What the message file told of an earlier run goes when the next one starts, not before
// it holds the update lock.
TEST_F(Recovery, MessageOfAnEarlierRunGoesWhenTheNextStarts)
{
	const std::string stale = "extramsg=\"An interrupted update left a backup of the flash that "
	                          "could not be restored. Keep the b@ckup folder and run the update "
	                          "again.\"\n";
	testkit::WriteFile(upd::kMessage, stale);
	{
		testkit::HeldLock held("/tmp/update.lock", true);
		EXPECT_EQ(Run(), 5);
		EXPECT_EQ(Read(upd::kMessage), stale);
	}
	EXPECT_EQ(Run(), 0);
	EXPECT_FALSE(testkit::Exists(upd::kMessage));
}

// Something other than a plain file where the updater keeps its records in /etc (a FIFO,
// a link to a file that is no record): the run never waits on it nor writes through it.
// The name of the records' folder is taken as unreadable and replaced by the run's own;
// the owed phase's record that cannot be read stops the run (17) with a message.
TEST_F(Recovery, PlantedRecordInEtcIsNeitherWaitedOnNorFollowed)
{
	struct Case {
		const char *path;
		bool fifo;
		int code;
	};
	const Case cases[] = {
		{"/etc/.zepa_update_records", true, 0},
		{"/etc/.zepa_update_records", false, 0},
		{"/etc/.zepa_update_owed", true, 17},
		{"/etc/.zepa_update_owed", false, 17},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.path) + (c.fifo ? " a FIFO" : " a link"));
		Reset();
		testkit::WriteFile("/etc/zepa_target", "mine\n");
		unlink(c.path);
		ASSERT_EQ(c.fifo ? mkfifo(c.path, 0600) : symlink("/etc/zepa_target", c.path), 0);
		const upd::Result r = upd::RunPackageWithin(60);
		EXPECT_EQ(r.status, c.code) << Read(upd::kLog);
		EXPECT_EQ(testkit::ReadFile("/etc/zepa_target").value_or(""), "mine\n");
		if (c.code == 0) {
			EXPECT_TRUE(IsNew());
			EXPECT_FALSE(testkit::Exists(c.path));
		} else {
			EXPECT_NE(Read(upd::kMessage).find(c.path), std::string::npos) << Read(upd::kMessage);
		}
		unlink(c.path);
		unlink("/etc/zepa_target");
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
