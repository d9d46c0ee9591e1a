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
using testkit::flash::Logged;
using testkit::flash::Pattern;
using testkit::flash::Read;

namespace {

constexpr uint32_t kUnit = 16384;
const std::string kPackage = "/volume1/upd@te";
const char *const kNames[8] = {"RedBoot", "zImage", "rd.gz", "AllLib.tgz",
                               "vendor", "zepacfg", "RedBoot Config", "FIS Directory"};

struct Part {
	uint32_t units, dataLength;
};
const Part kOld[8] = {{2, 0x6000}, {8, 0x1C000}, {8, 0x1E000}, {6, 0x14000},
                      {1, 0x3000}, {1, 0x2000}, {1, 0x1000}, {1, 0x4000}};

uint32_t Start(const Part (&parts)[8], int i)
{
	uint32_t start = 0;
	for (int k = 0; k < i; k++)
		start += parts[k].units * kUnit;
	return start;
}

// The flash of 967 units as the driver formats it, partition i holding its pattern.
std::string OldFlash()
{
	std::string image(967 * kUnit, '\xFF');
	for (int i = 0; i < 8; i++)
		image.replace(Start(kOld, i), kOld[i].dataLength, Pattern(kOld[i].dataLength, 200 + i));
	return image;
}

std::string Windows(const Part (&parts)[8])
{
	std::string text;
	char line[64];
	for (int i = 0; i < 8; i++) {
		snprintf(line, sizeof line, "mtd%d 0x%08X 0x%08X 0x%08X\n", i, Start(parts, i),
		         parts[i].units * kUnit, parts[i].dataLength);
		text += line;
	}
	return text;
}

// Start and size of every window, without the data lengths that the driver counts itself.
std::string Places()
{
	std::string out, all = ap::Get("mtd");
	for (size_t at = 0, end; (end = all.find('\n', at)) != std::string::npos; at = end + 1) {
		std::string line = all.substr(at, end - at);
		if (line.compare(0, 3, "mtd") == 0)
			out += line.substr(0, 26) + "\n";
	}
	return out;
}

std::string PlacesOf(const Part (&parts)[8])
{
	std::string out;
	char line[64];
	for (int i = 0; i < 8; i++) {
		snprintf(line, sizeof line, "mtd%d 0x%08X 0x%08X\n", i, Start(parts, i), parts[i].units * kUnit);
		out += line;
	}
	return out;
}

class MSys : public testing::Test {
protected:
	testkit::Syslog log;
	FISENTRY entries[8] = {};
	int repartitioned = 0;

	void SetUp() override { Reset({{"zImage", Pattern(0x1F000, 1)}}, ""); }

	void Reset(const std::map<std::string, std::string> &images, const std::string &faults)
	{
		ap::Set("faults", "");
		ap::Set("kernel", "flash_kind 1\n");
		ap::SetFlash(OldFlash());
		ap::Set("mtd", Windows(kOld));
		testkit::Shell("rm -rf " + kPackage);
		testkit::flash::LoadPackage(kPackage, images);
		memset(entries, 0, sizeof entries);
		repartitioned = 0;
		ap::ClearLog();
		ap::Set("faults", faults);
		log.Clear();
	}

	void ExpectOldFlash()
	{
		EXPECT_TRUE(ap::Flash() == OldFlash()) << "the flash is not the old flash";
		EXPECT_EQ(Places(), PlacesOf(kOld));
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

// rd.bin needs a ninth unit, which zImage (six units of image in eight) lends.
std::map<std::string, std::string> Growing()
{
	return {{"zImage", Pattern(0x18000, 1)}, {"rd.bin", Pattern(0x24000, 2)}};
}
const Part kGrown[8] = {{2, 0}, {7, 0}, {9, 0}, {6, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}};

std::string GrownFlash()
{
	std::string old = OldFlash(), image(967 * kUnit, '\xFF');
	auto images = Growing();
	for (int i = 0; i < 8; i++) {
		std::string data = i == 1   ? images["zImage"]
		                   : i == 2 ? images["rd.bin"]
		                            : old.substr(Start(kOld, i), kOld[i].units * kUnit);
		image.replace(Start(kGrown, i), data.size(), data);
	}
	return image;
}

TEST_F(MSys, LayoutIsReadAsFisEntries)
{
	ASSERT_EQ(UPDTMSysGetPartitionInfo(entries), 8);
	for (int i = 0; i < 8; i++) {
		EXPECT_STREQ(entries[i].name, kNames[i]);
		EXPECT_EQ(entries[i].flash_base, Start(kOld, i));
		EXPECT_EQ(entries[i].size, kOld[i].units * kUnit);
		EXPECT_EQ(entries[i].data_length, kOld[i].dataLength);
	}
	ASSERT_EQ(UPDTMSysInitPatchInfo(entries, 8), 0);
	EXPECT_EQ(gEraseBlockSize, 16384u);
	auto lines = Logged(log);
	EXPECT_EQ(lines[0], "Available flash units = 967 blocks, eraseblock = 16384 bytes");
	EXPECT_EQ(lines[1], "UPDTMSysInitPatchInfo(L): file [RedBoot.msys] not included in the patch package ");
	EXPECT_EQ(lines[3], "PATCHINFO: partition[zImage] file[zImage] start = [0x00008000] "
	                    "size[0x131072] datalen=[0x0001F000] nblock[8] balance[0] fneedupdate[1]");
}

TEST_F(MSys, UnitTotalUpTo967Fits)
{
	ASSERT_EQ(UPDTMSysGetPartitionInfo(entries), 8);
	// 945 units of image and the data of the others (22 units): 967 in all.
	for (auto [size, result] : {std::pair{945u * kUnit - 5, 0}, {945u * kUnit + 1, -1}}) {
		testkit::WriteFile(kPackage + "/AllLib.tgz", std::string(size, 'a'));
		log.Clear();
		gPatchCount = 8;
		EXPECT_EQ(UPDTMSysInitPatchInfo(entries, 8), result) << size;
	}
	EXPECT_EQ(Logged(log).back(),
	          "UPDTMSysInitPatchInfo(L): the binary size exceeds flash size limit(total = 968 blocks)");
}

TEST_F(MSys, ImagesThatFitAreWrittenWithoutAFormat)
{
	ASSERT_EQ(Phase(), 0);
	EXPECT_EQ(repartitioned, 0);
	std::string want = OldFlash();
	want.replace(Start(kOld, 1), 0x1F000, Pattern(0x1F000, 1));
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
	Reset(Growing(), "");
	ASSERT_EQ(Phase(), 0);
	EXPECT_EQ(repartitioned, 1);
	EXPECT_TRUE(ap::Flash() == GrownFlash()) << "the flash is not the re-partitioned flash";
	EXPECT_EQ(Places(), PlacesOf(kGrown));
	auto lines = Logged(log);
	EXPECT_NE(std::find(lines.begin(), lines.end(), "UPDTMSysDoPatch(L): NEED RE-PARTITION!!"), lines.end());
	EXPECT_NE(std::find(lines.begin(), lines.end(),
	                    "szCmd=[/bin/dd if='/volume1/upd@te/b@ckup/mtd_RedBoot Config' of=/dev/mtd6 bs=16384]"),
	          lines.end());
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
		{"group update without every image", Growing(), 1,
		 "UPDTMSysDoPatch(L): failed to update. [RedBoot.msys] does not exist"},
	};
	for (Case &c : cases) {
		SCOPED_TRACE(c.name);
		Reset(c.images, "");
		gGroupUpdate = c.group;
		ASSERT_EQ(UPDTMSysGetPartitionInfo(entries), 8);
		ASSERT_EQ(UPDTMSysInitPatchInfo(entries, 8), 0);
		if (!c.group) {
			ASSERT_EQ(UPDTBackupOldPartition(entries, 8), 0);
		}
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

TEST_F(MSys, FaultAtEachPartitionIsRolledBack)
{
	// No attempt is repeated on this flash: one failure sends the update to the roll-back.
	for (int i = 0; i < 8; i++) {
		std::string d = "mtd" + std::to_string(i);
		for (std::string faults : {"fail " + d + " write 1 EIO\n", "corrupt " + d + " 1\n",
		                           "fail " + d + " read 1 EIO\n"}) {
			SCOPED_TRACE(faults);
			Reset(Growing(), "");
			ASSERT_EQ(UPDTMSysGetPartitionInfo(entries), 8);
			ASSERT_EQ(UPDTMSysInitPatchInfo(entries, 8), 0);
			ASSERT_EQ(UPDTBackupOldPartition(entries, 8), 0);
			ap::Set("faults", faults);
			EXPECT_EQ(UPDTMSysDoPatch(entries, 8, &repartitioned), -1);
			ap::Set("faults", "");
			EXPECT_EQ(RollBack(), 0);
			ExpectOldFlash();
		}
	}
	// A format whose layout request fails leaves no layout: the roll-back formats back.
	Reset(Growing(), "fail mtd0 MEMMSYSSETLAYOUT 1 EIO\n");
	EXPECT_EQ(Phase(), 20);
	EXPECT_EQ(repartitioned, 1);
	EXPECT_EQ(RollBack(), 0);
	ExpectOldFlash();
}

TEST_F(MSys, UpdateRunsTheConfigurationAndCleansUp)
{
	Reset(Growing(), "");
	testkit::WriteFile(kPackage + "/hda1.tgz", "archive");
	char phase = 'A';
	EXPECT_EQ(UPDTMSysUpdate(&phase), 0);
	EXPECT_EQ(phase, 'R');
	EXPECT_EQ(Read("/tmp/update.progress"), "R:0:        "); // the tail of "P:100:      "
	EXPECT_TRUE(ap::Flash() == GrownFlash());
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
		Reset(Growing(), rollBackFails ? "fail mtd2 write 2 EIO\nfail mtd2 write 3 EIO\n"
		                               : "fail mtd2 write 2 EIO\n");
		testkit::WriteFile(kPackage + "/hda1.tgz", "archive");
		char phase = 'A';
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
			std::string old = OldFlash();
			EXPECT_TRUE(Read(kPackage + "/b@ckup/mtd_rd.gz") == old.substr(Start(kOld, 2), 8 * kUnit));
		}
	}
}

TEST_F(MSys, FailedConfigurationRestoresTheFlashAndStillMovesTheArchive)
{
	Reset(Growing(), "");
	testkit::WriteFile(kPackage + "/hda1.tgz", "archive");
	// /etc/profile is a directory with something in it: the migration cannot remove it.
	testkit::MakeDirs("/etc/profile/x");
	gUpdateFlags.gRemoveProfile = 1;
	char phase = 'A';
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
	Reset(Growing(), "");
	namespace upd = testkit::updater;
	upd::LayOut(upd::InstalledVersion(), upd::InstalledInfo(), upd::PackageVersion());
	EXPECT_EQ(upd::Run(kPackage + "/updater").status, 0);
	EXPECT_TRUE(ap::Flash() == GrownFlash());
	EXPECT_FALSE(testkit::Exists(kPackage + "/b@ckup"));
	auto lines = Logged(log);
	EXPECT_NE(std::find(lines.begin(), lines.end(), "UPDTMSysDoPatch(L): NEED RE-PARTITION!!"), lines.end());
}

class MSysPowerCut : public MSys, public testing::WithParamInterface<int> {};

constexpr int kShards = 8;

TEST_P(MSysPowerCut, BackupRestoresTheOldFlash)
{
	Reset(Growing(), "");
	ASSERT_EQ(Phase(), 0);
	size_t requests = 0;
	std::string all = ap::Log();
	for (size_t at = 0, end; (end = all.find('\n', at)) != std::string::npos; at = end + 1)
		requests += all.compare(end - 6, 6, " close") != 0;
	ASSERT_GT(requests, 50u);
	for (size_t k = GetParam(); k < requests; k += kShards) {
		SCOPED_TRACE("power cut after " + std::to_string(k) + " requests");
		Reset(Growing(), "powercut requests " + std::to_string(k) + "\n");
		int code = Phase();
		ASSERT_NE(code, 0);
		if (code != 20) {
			ExpectOldFlash();
			continue;
		}
		EXPECT_EQ(RollBack(), -1); // no power
		std::string old = OldFlash();
		for (int i = 0; i < 8; i++) {
			EXPECT_TRUE(Read(kPackage + "/b@ckup/mtd_" + kNames[i]) ==
			            old.substr(Start(kOld, i), kOld[i].units * kUnit))
				<< "backup of " << kNames[i];
		}
		ap::Set("faults", "");
		EXPECT_EQ(RollBack(), 0);
		ExpectOldFlash();
	}
}

INSTANTIATE_TEST_SUITE_P(Shard, MSysPowerCut, testing::Range(0, kShards));

} // namespace
