// The MSys flash variant on the emulated appliance: re-partitioning, writing from the
// package or the backup, the roll-back to the old layout, faults at every partition and
// a power cut at every request.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "appliance.h"
#include "flash_package.h"
#include "patch.h"
#include "testkit.h"
#include "updater_run.h"
#include "updater.h"

namespace ap = testkit::appliance;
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

// The package folder; the backup copies go to its b@ckup subfolder, and Reset removes the whole
// folder before loading a new package.
const std::string kPackage = "/volume1/upd@te";
// Partition names in layout order: index i is /dev/mtd i, so zImage is mtd1 and RedBoot Config is
// mtd6. The backup file of each partition is named mtd_ followed by its name.
const char *const kNames[8] = {"RedBoot", "zImage", "rd.gz", "AllLib.tgz",
                               "vendor", "zepacfg", "RedBoot Config", "FIS Directory"};

// Runs the update steps against the emulated appliance. entries and repartitioned carry state from
// Phase to RollBack, so RollBack is only meaningful after Phase has filled them.
class MSys : public testing::Test {
protected:
	testkit::Syslog log;
	FISENTRY entries[8] = {};
	// Set by UPDTMSysDoPatch when it formats the flash; passed to the roll-back, which then
	// formats back to the old layout.
	int repartitioned = 0;

	// By default the package holds only zImage, with 0x1F000 bytes. That fits the old eight-unit
	// zImage partition (8 × 16384 = 0x20000), so no re-partition is needed.
	void SetUp() override { Reset({{"zImage", Pattern(0x1F000, 1)}}, ""); }

	void Reset(const std::map<std::string, std::string> &images, const std::string &faults)
	{
		// Faults are cleared first so that setting up the flash and the package is not disturbed
		// by the previous test's faults.
		ap::Set("faults", "");
		ap::Set("kernel", "flash_kind 1\n");
		ap::SetFlash(MSysOldFlash());
		ap::Set("mtd", MSysWindows(kMSysOld, true));
		testkit::Shell("rm -rf " + kPackage);
		testkit::flash::LoadPackage(kPackage, images);
		memset(entries, 0, sizeof entries);
		repartitioned = 0;
		ap::ClearLog();
		// Faults are armed only after the appliance log is cleared, so the log and any request
		// count start with the test's own requests.
		ap::Set("faults", faults);
		log.Clear();
	}

	void ExpectOldFlash()
	{
		// Checks both the flash bytes and the mtd windows, since a restore can put the bytes right
		// while the layout is still wrong.
		EXPECT_TRUE(ap::Flash() == MSysOldFlash()) << "the flash is not the old flash";
		EXPECT_EQ(MSysPlaces(), MSysWindows(kMSysOld, false));
	}

	// Layout read, records, backup and writing: 0 or the exit code, as the update has it.
	int Phase()
	{
		if (UPDTMSysGetPartitionInfo(entries) != 8)
			return 18;
		if (UPDTMSysInitPatchInfo(entries, 8) < 0)
			return 19;
		if (UPDTBackupOldPartition(entries, 8) < 0)
			return 15;
		return UPDTMSysDoPatch(entries, 8, &repartitioned) < 0 ? 20 : 0;
	}

	int RollBack() { return UPDTMSysRollBack(entries, 8, repartitioned); }
};

TEST_F(MSys, LayoutIsReadAsFisEntries)
{
	ASSERT_EQ(UPDTMSysGetPartitionInfo(entries), 8);
	for (int i = 0; i < 8; i++) {
		EXPECT_STREQ(entries[i].name, kNames[i]);
		EXPECT_EQ(entries[i].flash_base, MSysStart(kMSysOld, i));
		EXPECT_EQ(entries[i].size, kMSysOld[i].units * kMSysUnit);
		EXPECT_EQ(entries[i].data_length, kMSysOld[i].dataLength);
	}
	ASSERT_EQ(UPDTMSysInitPatchInfo(entries, 8), 0);
	// The erase block size is set as a side effect of UPDTMSysInitPatchInfo, not of the layout
	// read.
	EXPECT_EQ(gEraseBlockSize, 16384u);
	auto lines = Logged(log);
	EXPECT_EQ(lines[0], "Available flash units = 967 blocks, eraseblock = 16384 bytes");
	EXPECT_EQ(lines[1], "UPDTMSysInitPatchInfo(L): file [RedBoot.msys] not included in the patch package ");
	// Traced for zImage: size 131072 = 8 × 16384 gives nblock 8, and datalen 0x1F000 fits inside
	// it, so balance is 0.
	EXPECT_EQ(lines[3], "PATCHINFO: partition[zImage] file[zImage] start = [0x00008000] "
	                    "size[0x131072] datalen=[0x0001F000] nblock[8] balance[0] fneedupdate[1]");
}

TEST_F(MSys, UnitTotalUpTo967Fits)
{
	ASSERT_EQ(UPDTMSysGetPartitionInfo(entries), 8);
	// 945 units of image and the data of the others (22 units): 967 in all.
	for (auto [size, result] : {std::pair{945u * kMSysUnit - 5, 0}, {945u * kMSysUnit + 1, -1}}) {
		// The first size rounds up to 945 units, and with the other partitions' 22 units makes
		// 967, which fits. The second spills one byte into unit 946, making 968, so the call
		// fails.
		testkit::WriteFile(kPackage + "/AllLib.tgz", std::string(size, 'a'));
		log.Clear();
		gPatchCount = 8;
		EXPECT_EQ(UPDTMSysInitPatchInfo(entries, 8), result) << size;
	}
	// Only the failing call writes this line, and it reports the 968-unit total.
	EXPECT_EQ(Logged(log).back(),
	          "UPDTMSysInitPatchInfo(L): the binary size exceeds flash size limit(total = 968 blocks)");
}

TEST_F(MSys, ImagesThatFitAreWrittenWithoutAFormat)
{
	ASSERT_EQ(Phase(), 0);
	EXPECT_EQ(repartitioned, 0);
	std::string want = MSysOldFlash();
	// The expected flash is the old flash with only zImage's data range replaced; all other bytes
	// must stay unchanged.
	want.replace(MSysStart(kMSysOld, 1), 0x1F000, Pattern(0x1F000, 1));
	EXPECT_TRUE(ap::Flash() == want);
	EXPECT_EQ(ap::Log().find("MEMMSYSFORMAT"), std::string::npos);
	auto lines = Logged(log);
	EXPECT_NE(std::find(lines.begin(), lines.end(), "UPDTMSysDoPatch: skip updating [RedBoot]"), lines.end());
	EXPECT_NE(std::find(lines.begin(), lines.end(),
	                    "szCmd=[/bin/dd if='/volume1/upd@te/zImage' of=/dev/mtd1 bs=16384]"),
	          lines.end());
	EXPECT_EQ(Read("/tmp/update.progress"), "P:70:      ");
	// The roll-back restores all eight partitions, without a format.
	ASSERT_EQ(RollBack(), 0);
	ExpectOldFlash();
	EXPECT_EQ(ap::Log().find("MEMMSYSFORMAT"), std::string::npos);
}

TEST_F(MSys, RepartitionWritesEveryPartitionFromPackageOrBackup)
{
	Reset(MSysImages(), "");
	ASSERT_EQ(Phase(), 0);
	EXPECT_EQ(repartitioned, 1);
	EXPECT_TRUE(ap::Flash() == MSysGrownFlash()) << "the flash is not the re-partitioned flash";
	EXPECT_EQ(MSysPlaces(), MSysWindows(kMSysGrown, false));
	auto lines = Logged(log);
	EXPECT_NE(std::find(lines.begin(), lines.end(), "UPDTMSysDoPatch(L): NEED RE-PARTITION!!"), lines.end());
	EXPECT_NE(std::find(lines.begin(), lines.end(),
	                    "szCmd=[/bin/dd if='/volume1/upd@te/b@ckup/mtd_RedBoot Config' of=/dev/mtd6 bs=16384]"),
	          lines.end());
	// The flash is formatted to 967 units and then given the grown layout. zImage gives up a unit
	// to rd.gz, going from 8 to 7 while rd.gz goes from 8 to 9; the roll-back sets the old 8 and 8
	// again.
	EXPECT_NE(ap::Log().find("mtd0 MEMMSYSFORMAT 967\nmtd0 MEMMSYSSETLAYOUT 2 7 9 6 1 1 1 1\n"),
	          std::string::npos);
	ASSERT_EQ(RollBack(), 0);
	ExpectOldFlash();
	EXPECT_NE(ap::Log().find("mtd0 MEMMSYSSETLAYOUT 2 8 8 6 1 1 1 1\n"), std::string::npos);
}

TEST_F(MSys, RepartitionThatCannotBeWrittenWholeIsRefusedBeforeTheFormat)
{
	struct Case {
		const char *name;
		std::map<std::string, std::string> images;
		int group;
		std::string message;
	};
	std::vector<Case> cases = {
		// zImage lends a unit but the package has no zImage: its old eight units won't fit seven.
		{"shrunk without image", {{"rd.bin", Pattern(0x24000, 2)}, {"AllLib.tgz", Pattern(0x18000, 3)}}, 0,
		 "UPDTMSysDoPatch(L): [zImage] shrinks and the package has no image for it"},
		{"group update without every image", MSysImages(), 1,
		 "UPDTMSysDoPatch(L): failed to update. [RedBoot.msys] does not exist"},
	};
	for (Case &c : cases) {
		SCOPED_TRACE(c.name);
		Reset(c.images, "");
		gGroupUpdate = c.group;
		ASSERT_EQ(UPDTMSysGetPartitionInfo(entries), 8);
		ASSERT_EQ(UPDTMSysInitPatchInfo(entries, 8), 0);
		// A group update reaches UPDTMSysDoPatch without a backup, so the backup step runs only
		// for the other case.
		if (!c.group) {
			ASSERT_EQ(UPDTBackupOldPartition(entries, 8), 0);
		}
		// Both logs are cleared here, so the checks below see only the requests made by
		// UPDTMSysDoPatch: no format and no write.
		ap::ClearLog();
		log.Clear();
		EXPECT_EQ(UPDTMSysDoPatch(entries, 8, &repartitioned), -1);
		EXPECT_EQ(Logged(log).back(), c.message);
		EXPECT_EQ(repartitioned, 0);
		EXPECT_EQ(ap::Log().find("MEMMSYS"), std::string::npos);
		EXPECT_EQ(ap::Log().find(" write"), std::string::npos);
		ExpectOldFlash();
	}
}

// For each of the eight partitions, a failed write, a corrupted write and a failed read are each
// tried in turn.
TEST_F(MSys, FaultAtEachPartitionIsRolledBack)
{
	// No attempt is repeated on this flash: one failure sends the update to the roll-back.
	for (int i = 0; i < 8; i++) {
		std::string d = "mtd" + std::to_string(i);
		for (std::string faults : {"fail " + d + " write 1 EIO\n", "corrupt " + d + " 1\n",
		                           "fail " + d + " read 1 EIO\n"}) {
			SCOPED_TRACE(faults);
			Reset(MSysImages(), "");
			ASSERT_EQ(UPDTMSysGetPartitionInfo(entries), 8);
			ASSERT_EQ(UPDTMSysInitPatchInfo(entries, 8), 0);
			ASSERT_EQ(UPDTBackupOldPartition(entries, 8), 0);
			// Faults are armed only after the backup, so the backup's own reads succeed.
			ap::Set("faults", faults);
			EXPECT_EQ(UPDTMSysDoPatch(entries, 8, &repartitioned), -1);
			// Faults are cleared before the roll-back, so it runs on a working flash.
			ap::Set("faults", "");
			EXPECT_EQ(RollBack(), 0);
			ExpectOldFlash();
		}
	}
	// A format whose layout request fails leaves no layout: the roll-back formats back.
	Reset(MSysImages(), "fail mtd0 MEMMSYSSETLAYOUT 1 EIO\n");
	// The layout request fails after the format, so DoPatch returns 20 with repartitioned already
	// set to 1.
	EXPECT_EQ(Phase(), 20);
	EXPECT_EQ(repartitioned, 1);
	EXPECT_EQ(RollBack(), 0);
	ExpectOldFlash();
}

TEST_F(MSys, UpdateRunsTheConfigurationAndCleansUp)
{
	Reset(MSysImages(), "");
	testkit::WriteFile(kPackage + "/hda1.tgz", "archive");
	char phase = 'A';
	EXPECT_EQ(UPDTMSysUpdate(&phase), 0);
	EXPECT_EQ(phase, 'R');
	EXPECT_EQ(Read("/tmp/update.progress"), "R:0:        "); // the tail of "P:100:      "
	EXPECT_TRUE(ap::Flash() == MSysGrownFlash());
	EXPECT_EQ(Read("/volume1/ZepaUpgrade.tar.gz"), "archive");
	EXPECT_FALSE(testkit::Exists(kPackage + "/b@ckup"));
	auto lines = Logged(log);
	EXPECT_NE(std::find(lines.begin(), lines.end(), "Congratulation!! The update has been completed!!"),
	          lines.end());
	EXPECT_NE(std::find(lines.begin(), lines.end(), "number of partitions = [8]"), lines.end());
	EXPECT_NE(std::find(lines.begin(), lines.end(), "[rd.gz]  0x00028000  0x00020000  0x0001E000\n"),
	          lines.end());
}

TEST_F(MSys, FailedWriteIsRolledBackAndTheBackupKeptOnlyWhenTheRollBackFails)
{
	for (bool rollBackFails : {false, true}) {
		SCOPED_TRACE(rollBackFails ? "roll-back fails" : "roll-back succeeds");
		// rd.gz's second write fails; with the roll-back failing too its restore fails.
		Reset(MSysImages(), rollBackFails ? "fail mtd2 write 2 EIO\nfail mtd2 write 3 EIO\n"
		                               : "fail mtd2 write 2 EIO\n");
		testkit::WriteFile(kPackage + "/hda1.tgz", "archive");
		char phase = 'A';
		// Exit code 20 reports the failed write and 4 the failed roll-back. In both cases the
		// phase stays at P and the archive is still moved.
		EXPECT_EQ(UPDTMSysUpdate(&phase), rollBackFails ? 4 : 20);
		EXPECT_EQ(phase, 'P');
		EXPECT_EQ(Read("/volume1/ZepaUpgrade.tar.gz"), "archive");
		auto lines = Logged(log);
		bool failed = std::find(lines.begin(), lines.end(), "UPDTMSysUpdate: UPDTRollBack() fail") != lines.end();
		EXPECT_EQ(failed, rollBackFails);
		EXPECT_EQ(testkit::Exists(kPackage + "/b@ckup"), rollBackFails);
		if (!rollBackFails) {
			ExpectOldFlash();
		} else {
			// The copy of rd.gz left in the folder restores it.
			std::string old = MSysOldFlash();
			// With the roll-back failed, the backup folder is kept, and it still holds rd.gz's
			// full eight old units.
			EXPECT_TRUE(Read(kPackage + "/b@ckup/mtd_rd.gz") == old.substr(MSysStart(kMSysOld, 2), 8 * kMSysUnit));
		}
	}
}

TEST_F(MSys, FailedConfigurationRestoresTheFlashAndStillMovesTheArchive)
{
	Reset(MSysImages(), "");
	testkit::WriteFile(kPackage + "/hda1.tgz", "archive");
	// /etc/profile is a directory with something in it: the migration cannot remove it.
	testkit::MakeDirs("/etc/profile/x");
	// The global flag is cleared again after the call, so later tests do not inherit the profile
	// removal.
	gUpdateFlags.gRemoveProfile = 1;
	char phase = 'A';
	// Exit code 17 with phase C: the configuration step failed after the flash was written, and
	// the old flash is restored.
	EXPECT_EQ(UPDTMSysUpdate(&phase), 17);
	gUpdateFlags.gRemoveProfile = 0;
	EXPECT_EQ(phase, 'C');
	ExpectOldFlash();
	EXPECT_EQ(Read("/volume1/ZepaUpgrade.tar.gz"), "archive");
	EXPECT_FALSE(testkit::Exists(kPackage + "/b@ckup"));
	auto lines = Logged(log);
	EXPECT_EQ(std::count(lines.begin(), lines.end(),
	                     "UPDTMSysUpdate(L): Turn on the reinstall library flag...!!"), 2);
	EXPECT_NE(std::find(lines.begin(), lines.end(),
	                    "szCmd=[/bin/rm -rf '/volume1/upd@te/b@ckup']"), lines.end());
}

TEST_F(MSys, UpdaterTakesTheMSysRoad)
{
	Reset(MSysImages(), "");
	namespace upd = testkit::updater;
	upd::LayOut(upd::InstalledVersion(), upd::InstalledInfo(), upd::PackageVersion());
	EXPECT_EQ(upd::Run(kPackage + "/updater").status, 0);
	EXPECT_TRUE(ap::Flash() == MSysGrownFlash());
	EXPECT_FALSE(testkit::Exists(kPackage + "/b@ckup"));
	auto lines = Logged(log);
	EXPECT_NE(std::find(lines.begin(), lines.end(), "UPDTMSysDoPatch(L): NEED RE-PARTITION!!"), lines.end());
}

class MSysPowerCut : public MSys, public testing::WithParamInterface<int> {};

// The request indexes are split across the shards: shard k cuts power after requests k, k+8, k+16
// and so on.
constexpr int kShards = 8;

TEST_P(MSysPowerCut, BackupRestoresTheOldFlash)
{
	Reset(MSysImages(), "");
	ASSERT_EQ(Phase(), 0);
	// Counts the requests of one clean run. Each log line is one request, except lines ending in "
	// close".
	size_t requests = 0;
	std::string all = ap::Log();
	for (size_t at = 0, end; (end = all.find('\n', at)) != std::string::npos; at = end + 1)
		requests += all.compare(end - 6, 6, " close") != 0;
	// A floor on the count, so that an empty or too-short log cannot make every shard pass without
	// cutting anything.
	ASSERT_GT(requests, 50u);
	for (size_t k = GetParam(); k < requests; k += kShards) {
		SCOPED_TRACE("power cut after " + std::to_string(k) + " requests");
		Reset(MSysImages(), "powercut requests " + std::to_string(k) + "\n");
		int code = Phase();
		ASSERT_NE(code, 0);
		// Any other code means the cut came before DoPatch wrote anything, so the old flash must
		// be untouched.
		if (code != 20) {
			ExpectOldFlash();
			continue;
		}
		// The power-cut fault is still armed, so the first roll-back cannot reach the flash and
		// must fail.
		EXPECT_EQ(RollBack(), -1); // no power
		std::string old = MSysOldFlash();
		// Every backup file must match its old partition byte for byte, since these are all that
		// can restore the flash.
		for (int i = 0; i < 8; i++) {
			EXPECT_TRUE(Read(kPackage + "/b@ckup/mtd_" + kNames[i]) ==
			            old.substr(MSysStart(kMSysOld, i), kMSysOld[i].units * kMSysUnit))
				<< "backup of " << kNames[i];
		}
		// Clearing the faults restores power, and the second roll-back must rebuild the old flash
		// from the backup alone.
		ap::Set("faults", "");
		EXPECT_EQ(RollBack(), 0);
		ExpectOldFlash();
	}
}

// Creates one instance per shard, with parameters 0 to 7.
INSTANTIATE_TEST_SUITE_P(Shard, MSysPowerCut, testing::Range(0, kShards));

} // namespace
