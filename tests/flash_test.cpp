// Backup, write, verify and roll-back of the RedBoot FIS flash on the emulated appliance:
// what ends up on the flash, in the FIS directory and in the backup folder, with faults
// injected at every partition and a power cut at every request.
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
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
using testkit::flash::FisDirectory;
using testkit::flash::FisImages;
using testkit::flash::FisNewFlash;
using testkit::flash::FisOldFlash;
using testkit::flash::FisPart;
using testkit::flash::FisWindows;
using testkit::flash::kFisBlock;
using testkit::flash::kFisNew;
using testkit::flash::kFisOld;
using testkit::flash::Logged;
using testkit::flash::Pattern;
using testkit::flash::Read;

namespace {

// Package folder the images are loaded into. The backup goes to its "b@ckup" subfolder, and the
// expected log lines quote the path in single quotes.
const std::string kPackage = "/volume1/upd@te";

// Each test starts from the old flash, its partition windows, the package images and the FIS
// entries read back from the directory. Tests arm faults through Reset, so the faults never touch
// that starting state.
class Flash : public testing::Test {
protected:
	// Collects the syslog lines the code under test writes. Logged(log) reads them back, and
	// Clear() is called between steps so later assertions see only what followed.
	testkit::Syslog log;
	// The FIS directory entries of the old layout, eight of them. Every UPDT call takes this
	// vector as an array and a count.
	std::vector<FISENTRY> entries;

	// The order matters: the directory is read through /dev/mtd7, so the flash and its windows
	// must be in place before ReadDirectory runs.
	void SetUp() override
	{
		ap::SetFlash(FisOldFlash());
		ap::Set("mtd", FisWindows(kFisOld));
		testkit::flash::LoadPackage(kPackage, FisImages());
		ReadDirectory();
	}

	void ReadDirectory()
	{
		// The first call, with no buffer and a size of zero, returns the entry count and reports
		// in bytes the buffer size the second call needs.
		int bytes = 0;
		int n = ZEPAMTDGetPartitionInfo("/dev/mtd7", nullptr, 0, &bytes);
		ASSERT_EQ(n, 8);
		// Makes room for n zeroed entries, so the second call can fill the buffer whose size the
		// first call reported. An ASSERT failure here ends only this helper, not the calling test.
		entries.assign(n, FISENTRY{});
		ASSERT_EQ(ZEPAMTDGetPartitionInfo("/dev/mtd7", entries.data(), bytes, &bytes), n);
	}

	// The old flash and its partition windows, as at the start.
	void ExpectOldFlash()
	{
		// EXPECT_TRUE on == is used because EXPECT_EQ would print both whole flash images on a
		// mismatch.
		EXPECT_TRUE(ap::Flash() == FisOldFlash()) << "the flash is not the old flash";
		EXPECT_EQ(ap::Get("mtd"), FisWindows(kFisOld));
	}

	void ExpectBackupOfOldFlash()
	{
		std::string old = FisOldFlash();
		// Every old partition, RedBoot and the directory included, must have a backup file
		// "mtd_<name>" equal to the old bytes in its range.
		for (const FisPart &p : kFisOld) {
			EXPECT_TRUE(Read(kPackage + "/b@ckup/mtd_" + p.name) == old.substr(p.start, p.size))
				<< "backup of " << p.name;
		}
	}

	// The appliance as at the start, with the given faults armed.
	void Reset(const std::string &faults)
	{
		// Faults are disarmed before the flash and package are restored and the directory is read
		// again. Otherwise those requests could trip them or be counted against a request or byte
		// number.
		ap::Set("faults", "");
		ap::SetFlash(FisOldFlash());
		ap::Set("mtd", FisWindows(kFisOld));
		testkit::flash::LoadPackage(kPackage, FisImages());
		ReadDirectory();
		// Clears the request log, so that it and any fault counting start from the step under
		// test.
		ap::ClearLog();
		ap::Set("faults", faults);
		log.Clear();
	}

	// Runs the three flash steps in the order the updater uses: init, backup, patch. The codes 15
	// and 20 are also the updater's own exit codes, as the FlashUpdater tests show. Backup
	// precedes the patch, so a copy exists before anything is erased.
	int Phase()
	{
		if (UPDTInitPatchInfo(entries.data(), (int)entries.size()) < 0)
			return 19;
		if (UPDTBackupOldPartition(entries.data(), (int)entries.size()) < 0)
			return 15;
		return UPDTDoPatch(entries.data(), (int)entries.size()) < 0 ? 20 : 0;
	}
};

TEST_F(Flash, UpdateWritesTheImagesMovesThePartitionsAndKeepsAWholeBackup)
{
	ASSERT_EQ(Phase(), 0);
	EXPECT_TRUE(ap::Flash() == FisNewFlash()) << "the flash is not the new flash";
	EXPECT_EQ(ap::Get("mtd"), FisWindows(kFisNew));
	// All eight partitions are backed up, RedBoot too, even though it is skipped when updating.
	// The names come sorted.
	EXPECT_EQ(testkit::ListDir(kPackage + "/b@ckup"),
	          (std::vector<std::string>{"mtd_AllLib.tgz", "mtd_FIS Directory", "mtd_RedBoot",
	                                    "mtd_RedBoot Config", "mtd_rd.gz", "mtd_vendor",
	                                    "mtd_zImage", "mtd_zepacfg"}));
	ExpectBackupOfOldFlash();
	// A full phase ends with progress at 100.
	EXPECT_EQ(Read("/tmp/update.progress"), "P:100:      ");

	auto lines = Logged(log);
	auto has = [&](const std::string &line) {
		return std::find(lines.begin(), lines.end(), line) != lines.end();
	};
	EXPECT_TRUE(has("flashsize = 0x000F0000, eraseblock = 0x00010000"));
	// rd.bin holds 0x48000 bytes, four and a half 64 KiB blocks, so it needs 5 blocks. rd.gz holds
	// 4 blocks, so balance is 4 - 5 = -1, and that deficit is what forces the resize.
	EXPECT_TRUE(has("PATCHINFO: part[rd.gz] file[rd.bin] start = [0x00060000] size[0x262144] "
	                "datalen=[0x00048000] nblock[5] balance[-1] fneedupdate[1]"));
	// With no RedBoot.msys in the package, RedBoot is left alone, as the skip line below shows.
	EXPECT_TRUE(has("UPDTInitPatchInfo(L): file [RedBoot.msys] not included in the patch package "));
	EXPECT_TRUE(has("szCmd=[/bin/rm -rf '/volume1/upd@te/b@ckup'; /bin/mkdir -p '/volume1/upd@te/b@ckup']"));
	EXPECT_TRUE(has("UPDTBackupOldPartition(L): command=[/bin/dd if='/dev/mtd6' "
	                "of='/volume1/upd@te/b@ckup/mtd_RedBoot Config' bs=16384]"));
	EXPECT_TRUE(has("UPDTDoPatch(L): NEED RESIZE THE PARTITION"));
	EXPECT_TRUE(has("UPDTDoPatch: skip updating [RedBoot]"));
	// Each written partition goes through erase, write and verify, each logged with its attempt
	// number out of three.
	EXPECT_TRUE(has("updater:L(UPDTDoPatch) Try to Erase MTD Partition(/dev/mtd2), [0/3]..."));
	EXPECT_TRUE(has("updater:L(UPDTDoPatch) Try to Write MTD Partition(/dev/mtd2), [0/3]..."));
	EXPECT_TRUE(has("updater:L(UPDTDoPatch) Try to Verify MTD Partition(/dev/mtd2), [0/3]..."));
	EXPECT_TRUE(has("UPDTDoPatch: Finish updating [AllLib.tgz]"));
}

TEST_F(Flash, RollBackAfterASuccessfulWriteRestoresTheOldFlash)
{
	ASSERT_EQ(Phase(), 0);
	log.Clear();
	ASSERT_EQ(UPDTRollBack(entries.data(), (int)entries.size()), 0);
	ExpectOldFlash();
	auto lines = Logged(log);
	// vendor is skipped exactly once during the roll-back, while the others are copied back with
	// dd from their backup files onto the old layout's devices.
	EXPECT_EQ(std::count(lines.begin(), lines.end(), "UPDTRollBack: skip recoverying [vendor]"), 1);
	EXPECT_NE(std::find(lines.begin(), lines.end(),
	                    "UPDTRollBack(L): command=[/bin/dd if='/volume1/upd@te/b@ckup/mtd_AllLib.tgz' "
	                    "of='/dev/mtd3' bs=131072]"),
	          lines.end());
}

TEST_F(Flash, FaultAtEachPartitionIsRetriedThenRolledBack)
{
	// Requests of one attempt: one erase, and one write of 16 KiB per chunk of the image.
	struct Target {
		const char *dev, *device;
		unsigned writes;
	};
	// Writes per attempt, at 16 KiB each: mtd1 0x38000/16384 = 14, mtd2 0x48000/16384 = 18, mtd3
	// 0x10000/16384 = 4.
	const Target targets[] = {{"mtd1", "/dev/mtd1", 0x38000 / 16384},
	                          {"mtd2", "/dev/mtd2", 0x48000 / 16384},
	                          {"mtd3", "/dev/mtd3", 0x10000 / 16384}};
	for (const Target &t : targets) {
		std::string d = t.dev;
		// Corrupts writes number 1, writes+1 and 2*writes+1, which for mtd1 is 1, 15 and 29. That
		// is the first write of each of the three attempts, so every verify fails.
		std::string corrupt = "corrupt " + d + " 1\ncorrupt " + d + " " + std::to_string(t.writes + 1) +
		                      "\ncorrupt " + d + " " + std::to_string(2 * t.writes + 1) + "\n";
		// The write and erase faults fail the first, second and third request of their kind. Each
		// attempt stops at its first failure, so each of the three attempts meets one fault.
		std::map<std::string, std::string> kinds = {
			{"write", "fail " + d + " write 1 EIO\nfail " + d + " write 2 EIO\nfail " + d + " write 3 EIO\n"},
			{"erase", "fail " + d + " MEMERASE 1 EIO\nfail " + d + " MEMERASE 2 EIO\nfail " + d +
			          " MEMERASE 3 EIO\n"},
			{"verify", corrupt},
		};
		for (const auto &[kind, faults] : kinds) {
			SCOPED_TRACE(d + " " + kind);
			Reset(faults);
			ASSERT_EQ(Phase(), 20);
			auto lines = Logged(log);
			// Attempts are numbered 0, 1 and 2 out of 3. All three must have been tried before the
			// give-up line.
			for (int a = 0; a < 3; a++) {
				std::string attempt = "updater:L(UPDTDoPatch) Try to Erase MTD Partition(" +
				                      std::string(t.device) + "), [" + std::to_string(a) + "/3]...";
				EXPECT_NE(std::find(lines.begin(), lines.end(), attempt), lines.end()) << attempt;
			}
			EXPECT_EQ(lines.back(), "updater:L(UPDTDoPatch) Try to Update [" + std::string(t.device) +
			                            "] 3 counts failed ...");
			// A roll-back after the third failure must bring back the whole old flash, including
			// partitions already rewritten.
			EXPECT_EQ(UPDTRollBack(entries.data(), (int)entries.size()), 0);
			ExpectOldFlash();
		}
	}
}

TEST_F(Flash, FaultThatPassesIsOvercomeByTheNextAttempt)
{
	// Each fault hits a single request: the third write, the first erase, one corrupted chunk or
	// one refused unlock. The retry after it succeeds and the phase ends with the new flash.
	for (const char *faults : {"fail mtd2 write 3 EIO\n", "fail mtd3 MEMERASE 1 EIO\n",
	                           "corrupt mtd1 5\n", "fail mtd2 MEMUNLOCK 1 EROFS\n"}) {
		SCOPED_TRACE(faults);
		Reset(faults);
		ASSERT_EQ(Phase(), 0);
		EXPECT_TRUE(ap::Flash() == FisNewFlash()) << "the flash is not the new flash";
	}
}

TEST_F(Flash, RollBackGoesOnPastAPartitionItCannotRestore)
{
	ASSERT_EQ(Phase(), 0);
	std::string newFlash = ap::Flash();
	// Only the roll-back's first erase of mtd2 fails. It is logged once, the other partitions are
	// still restored, and the result is -1.
	ap::Set("faults", "fail mtd2 MEMERASE 1 EIO\n");
	log.Clear();
	EXPECT_EQ(UPDTRollBack(entries.data(), (int)entries.size()), -1);
	auto lines = Logged(log);
	EXPECT_EQ(std::count(lines.begin(), lines.end(), "UPDTRollBack: ZEPAMTDErasePartition() fail"), 1);
	// zImage and AllLib.tgz are back; rd.gz still holds its new image at the old range.
	std::string flash = ap::Flash(), old = FisOldFlash();
	auto same = [&](const FisPart &p) { return flash.substr(p.start, p.size) == old.substr(p.start, p.size); };
	EXPECT_TRUE(same(kFisOld[1]));
	EXPECT_TRUE(same(kFisOld[3]));
	EXPECT_FALSE(same(kFisOld[2]));
	// The backup is still whole, and a second roll-back finishes the work.
	ExpectBackupOfOldFlash();
	EXPECT_EQ(UPDTRollBack(entries.data(), (int)entries.size()), 0);
	ExpectOldFlash();
}

TEST_F(Flash, CopyAndVerifyAcceptOnlyTheExpectedLength)
{
	std::string image = Pattern(0x5000, 9);
	testkit::WriteFile("/tmp/image", image);
	// Copy and verify each count the image once toward these totals. The expected progress is 60,
	// 80 and 100 for none, half and all of gTotalPatchBytes done.
	gTotalPatchBytes = 2 * image.size();
	gDonePatchBytes = 0;
	gPublishedPatchProgress = -1;
	// A flash write can only clear bits, so the partition is erased before the copy.
	ASSERT_EQ(ZEPAMTDErasePartition("/dev/mtd1"), 0);
	ASSERT_EQ(UPDTCopyFile("/tmp/image", "/dev/mtd1", image.size(), 16384), 0);
	EXPECT_EQ(Read("/tmp/update.progress"), "P:80:      ");
	ASSERT_EQ(UPDTVerifyFile("/tmp/image", "/dev/mtd1", image.size(), 8192), 0);
	EXPECT_EQ(Read("/tmp/update.progress"), "P:100:      ");
	EXPECT_TRUE(Logged(log).empty());

	// A zero length, a zero chunk size and a null source are refused without a log line.
	EXPECT_EQ(UPDTCopyFile("/tmp/image", "/dev/mtd1", 0, 16384), -1);
	EXPECT_EQ(UPDTVerifyFile("/tmp/image", "/dev/mtd1", image.size(), 0), -1);
	EXPECT_EQ(UPDTCopyFile(nullptr, "/dev/mtd1", 1, 16384), -1);
	EXPECT_TRUE(Logged(log).empty());

	// The length must match the file exactly. 0x5001 finds the 20480-byte file short, and 0x4FFF
	// finds it longer than needed; both are logged.
	EXPECT_EQ(UPDTCopyFile("/tmp/image", "/dev/mtd1", image.size() + 1, 16384), -1);
	EXPECT_EQ(UPDTVerifyFile("/tmp/image", "/dev/mtd1", image.size() + 1, 8192), -1);
	EXPECT_EQ(UPDTCopyFile("/tmp/image", "/dev/mtd1", image.size() - 1, 16384), -1);
	EXPECT_EQ(UPDTVerifyFile("/tmp/image", "/dev/mtd1", image.size() - 1, 8192), -1);
	EXPECT_EQ(UPDTCopyFile("/no/image", "/dev/mtd1", 1, 16384), -1);
	EXPECT_EQ(Logged(log), (std::vector<std::string>{
		"updater:L(UPDTCopyFile) read file [/tmp/image] only 20480 bytes, 20481 bytes needed: (0) Success.",
		"updater:L(UPDTVerifyFile) read file [/tmp/image] only 20480 bytes, 20481 bytes needed: (0) Success.",
		"updater:L(UPDTCopyFile) read file [/tmp/image] more than 20479 bytes needed.",
		"updater:L(UPDTVerifyFile) read file [/tmp/image] more than 20479 bytes needed.",
		"updater:L(UPDTCopyFile) open [/no/image] error: (2) No such file or directory.",
	}));

	// A byte that differs in the second chunk is reported at that chunk's offset.
	log.Clear();
	// With 8192-byte chunks, 0x2345 falls in the chunk from 0x2000 to 0x3FFF, so the mismatch is
	// reported at 0x2000.
	image[0x2345] ^= 1;
	testkit::WriteFile("/tmp/image", image);
	EXPECT_EQ(UPDTVerifyFile("/tmp/image", "/dev/mtd1", image.size(), 8192), -1);
	EXPECT_EQ(Logged(log), std::vector<std::string>{
		"updater:L(UPDTVerifyFile) compare file [/tmp/image] vs [/dev/mtd1] error at offset 0x2000"});

	// Nothing to write at all divides by nothing.
	gTotalPatchBytes = 0;
	gDonePatchBytes = 0;
	gPublishedPatchProgress = -1;
	// The flipped bit is restored, so this verify passes and only the zero total is exercised.
	image[0x2345] ^= 1;
	testkit::WriteFile("/tmp/image", image);
	EXPECT_EQ(UPDTVerifyFile("/tmp/image", "/dev/mtd1", image.size(), 8192), 0);
	EXPECT_EQ(Read("/tmp/update.progress"), "P:60:       ");
}

TEST_F(Flash, ImageMissingEmptyOrChangedFailsBeforeAnyErase)
{
	struct Case {
		const char *name;
		std::function<void()> spoil;
	};
	std::vector<Case> cases = {
		{"missing", [] { unlink((kPackage + "/rd.bin").c_str()); }},
		{"empty", [] { testkit::WriteFile(kPackage + "/rd.bin", ""); }},
		{"longer", [] { testkit::WriteFile(kPackage + "/rd.bin", Pattern(0x48001, 2)); }},
		{"unreadable", [] { chmod((kPackage + "/rd.bin").c_str(), 0); }},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Reset("");
		// Init and backup run on the good image first, so only DoPatch's own check on the image is
		// exercised.
		ASSERT_EQ(UPDTInitPatchInfo(entries.data(), (int)entries.size()), 0);
		ASSERT_EQ(UPDTBackupOldPartition(entries.data(), (int)entries.size()), 0);
		c.spoil();
		if (std::string(c.name) == "unreadable" && access((kPackage + "/rd.bin").c_str(), R_OK) == 0)
			continue; // CAP_DAC_OVERRIDE reads it anyway
		ap::ClearLog();
		log.Clear();
		EXPECT_EQ(UPDTDoPatch(entries.data(), (int)entries.size()), -1);
		// The request log must show no erase and no write: the image is checked before the first
		// partition is touched.
		EXPECT_EQ(ap::Log().find("MEMERASE"), std::string::npos);
		EXPECT_EQ(ap::Log().find("write"), std::string::npos);
		auto lines = Logged(log);
		EXPECT_EQ(lines.back(), "UPDTDoPatch(L): image [/volume1/upd@te/rd.bin] of [rd.gz] is "
		                        "missing, unreadable or changed");
		ExpectOldFlash();
	}
}

TEST_F(Flash, PartitionMovedWithoutItsImageIsRefusedBeforeAnyErase)
{
	// zImage grows by a block from AllLib.tgz: rd.gz must move up, but the package does
	// not carry it.
	unlink((kPackage + "/rd.bin").c_str());
	// 0x48000 bytes need 5 blocks against zImage's 4, so the partitions after it must shift, rd.gz
	// among them.
	testkit::WriteFile(kPackage + "/zImage", Pattern(0x48000, 1));
	ASSERT_EQ(UPDTInitPatchInfo(entries.data(), (int)entries.size()), 0);
	ASSERT_EQ(UPDTBackupOldPartition(entries.data(), (int)entries.size()), 0);
	ap::ClearLog();
	log.Clear();
	EXPECT_EQ(UPDTDoPatch(entries.data(), (int)entries.size()), -1);
	EXPECT_EQ(Logged(log).back(), "UPDTDoPatch(L): image [/volume1/upd@te/rd.bin] of [rd.gz] is "
	                              "missing, unreadable or changed");
	EXPECT_EQ(ap::Log().find("MEMERASE"), std::string::npos);
	// Nothing was written, so the roll-back succeeds and leaves the old flash.
	EXPECT_EQ(UPDTRollBack(entries.data(), (int)entries.size()), 0);
	ExpectOldFlash();
}

TEST_F(Flash, RefusedResizeTouchesNothing)
{
	// vendor, a fixed partition, would need a second block; AllLib.tgz has two to lend.
	unlink((kPackage + "/zImage").c_str());
	unlink((kPackage + "/rd.bin").c_str());
	// AllLib.tgz shrinks to 0x8000 bytes, one block, while vendor grows to 0x14000, two blocks
	// against its one.
	testkit::WriteFile(kPackage + "/AllLib.tgz", Pattern(0x8000, 3));
	testkit::WriteFile(kPackage + "/vendor", Pattern(0x14000, 4));
	ASSERT_EQ(UPDTInitPatchInfo(entries.data(), (int)entries.size()), 0);
	ASSERT_EQ(UPDTBackupOldPartition(entries.data(), (int)entries.size()), 0);
	ap::ClearLog();
	log.Clear();
	EXPECT_EQ(UPDTDoPatch(entries.data(), (int)entries.size()), -1);
	EXPECT_EQ(Logged(log), (std::vector<std::string>{
		"UPDTDoPatch(L): NEED RESIZE THE PARTITION",
		"ErrUPDTAdjustPartitionSize(L): fixed partition [vendor] lacks 1 blocks",
		"UPDTDoPatch(L): fail to resize",
	}));
	// The refused resize issued no request at all, not even a read.
	EXPECT_EQ(ap::Log(), "");
	// Only the partitions with images are marked, at their old places.
	EXPECT_EQ(gPatchInfoTable[3].start, kFisOld[3].start);
	EXPECT_EQ(gPatchInfoTable[3].adjust, 0);
	EXPECT_EQ(gPatchInfoTable[2].fneedupdate, 0u);
	EXPECT_EQ(UPDTRollBack(entries.data(), (int)entries.size()), 0);
	ExpectOldFlash();
}

TEST_F(Flash, BackupPathsAreQuotedAndNeverCut)
{
	// A blank in the package directory must not make "/volume1/my" the target.
	testkit::MakeDirs("/volume1/my");
	testkit::WriteFile("/volume1/my/keep", "keep");
	testkit::flash::LoadPackage("/volume1/my pkg's", FisImages());
	ASSERT_EQ(UPDTBackupOldPartition(entries.data(), (int)entries.size()), 0);
	EXPECT_EQ(Read("/volume1/my/keep"), "keep");
	EXPECT_TRUE(Read("/volume1/my pkg's/b@ckup/mtd_RedBoot Config") ==
	            FisOldFlash().substr(kFisOld[6].start, kFisOld[6].size));
	auto lines = Logged(log);
	// The single quote in the path is written as '\'' inside the single-quoted shell words, which
	// keeps the path one argument.
	EXPECT_EQ(lines[0], "szCmd=[/bin/rm -rf '/volume1/my pkg'\\''s/b@ckup'; "
	                    "/bin/mkdir -p '/volume1/my pkg'\\''s/b@ckup']");

	// A command that would not fit its buffer is not run at all.
	std::string deep = "/volume1/" + std::string(110, 'd');
	testkit::MakeDirs(deep + "/b@ckup");
	testkit::WriteFile(deep + "/b@ckup/keep", "keep");
	testkit::flash::LoadPackage(deep, {});
	log.Clear();
	EXPECT_EQ(UPDTBackupOldPartition(entries.data(), (int)entries.size()), -1);
	EXPECT_EQ(Logged(log), std::vector<std::string>{
		"UPDTBackupOldPartition(L): command longer than 255 bytes, not run"});
	// The keep file still exists, so the rm was never run.
	EXPECT_EQ(Read(deep + "/b@ckup/keep"), "keep");
}

TEST_F(Flash, FullVolumeStopsTheBackupBeforeAnyErase)
{
	// /volume1 is 8 MiB here: leave the backup room for half the flash.
	struct statvfs vfs;
	ASSERT_EQ(statvfs("/volume1", &vfs), 0);
	uint64_t room = (uint64_t)vfs.f_bavail * vfs.f_frsize;
	// More than 1 MiB must be free, so that the filler leaves exactly 0x90000 bytes.
	ASSERT_GT(room, 0x100000u);
	testkit::WriteFile("/volume1/filler", std::string(room - 0x90000, 'f'));
	ASSERT_EQ(UPDTInitPatchInfo(entries.data(), (int)entries.size()), 0);
	ap::ClearLog();
	EXPECT_EQ(UPDTBackupOldPartition(entries.data(), (int)entries.size()), -1);
	std::string requests = ap::Log();
	EXPECT_EQ(requests.find("MEMERASE"), std::string::npos);
	EXPECT_EQ(requests.find(" write"), std::string::npos);
	// The backup did start reading mtd1 before the volume filled. Nothing was erased or written.
	EXPECT_NE(requests.find("mtd1 read"), std::string::npos);
	ExpectOldFlash();
	auto lines = Logged(log);
	// Only the first 37 characters are compared; the rest of the line holds the command.
	EXPECT_EQ(lines.back().substr(0, 37), "UPDTExecute(L): failed to execute cmd");
}

TEST_F(Flash, BackupOfAnEntryWithoutDeviceFailsAfterTheOnesBefore)
{
	// An entry named "spare" has no device. The backups of entries 0 and 1 are made and kept, then
	// the step fails at progress 35.
	strcpy(entries[2].name, "spare");
	EXPECT_EQ(UPDTBackupOldPartition(entries.data(), (int)entries.size()), -1);
	EXPECT_EQ(testkit::ListDir(kPackage + "/b@ckup"),
	          (std::vector<std::string>{"mtd_RedBoot", "mtd_zImage"}));
	auto lines = Logged(log);
	EXPECT_EQ(lines.back(), "UPDTBackupOldPartition(L): fail to get device path");
	EXPECT_EQ(Read("/tmp/update.progress"), "P:35:      ");
}

TEST_F(Flash, RecordsAreCheckedAgainstTheDirectoryAndTheFlashSpan)
{
	// The images and old data need 15 blocks, as many as zImage to the directory's end.
	ASSERT_EQ(UPDTInitPatchInfo(entries.data(), (int)entries.size()), 0);
	EXPECT_EQ(gEraseBlockSize, kFisBlock);
	// zImage to the directory's end spans 0x20000 to 0x110000, which is 0xF0000 bytes or 15
	// blocks. One byte over 0x40000 makes zImage 5 blocks and the total 16.
	testkit::WriteFile(kPackage + "/zImage", Pattern(0x40001, 1));
	log.Clear();
	EXPECT_EQ(UPDTInitPatchInfo(entries.data(), (int)entries.size()), -1);
	EXPECT_EQ(Logged(log).back(), "UPDTInitPatchInfo(L): the binary size exceeds flash size limit(total = 16)");

	auto spare = entries;
	strcpy(spare[2].name, "spare");
	log.Clear();
	// The unknown name stops the init at entry 2, before the total is checked, so the 16-block
	// zImage still on disk is not reported.
	EXPECT_EQ(UPDTInitPatchInfo(spare.data(), (int)spare.size()), -1);
	EXPECT_EQ(Logged(log), (std::vector<std::string>{
		"flashsize = 0x000F0000, eraseblock = 0x00010000",
		"UPDTInitPatchInfo(L): file [RedBoot.msys] not included in the patch package ",
		"PATCHINFO: part[RedBoot] file[RedBoot.msys] start = [0x00000000] size[0x131072] "
		"datalen=[0x00008000] nblock[1] balance[1] fneedupdate[0]",
		"PATCHINFO: part[zImage] file[zImage] start = [0x00020000] size[0x262144] "
		"datalen=[0x00040001] nblock[5] balance[-1] fneedupdate[1]",
		"GetIdxByName(L): unknown partition name [rd.gz]",
		"UPDTInitPatchInfo(L): get idx of partition 2 [rd.gz] fail",
	}));

	auto noSize = entries;
	// With a zero directory size the flash size is taken as zero and the init fails.
	noSize[7].size = 0;
	log.Clear();
	EXPECT_EQ(UPDTInitPatchInfo(noSize.data(), (int)noSize.size()), -1);
	EXPECT_EQ(Logged(log), (std::vector<std::string>{
		"UPDTInitPatchInfo(L): ulAddrMtd7 = 100000, ulAddrMtd0 = 20000, ulSizeMtd7 = 0",
		"UPDTInitPatchInfo(L): flashsize == 0",
	}));

	log.Clear();
	// Null tables and counts of zero or below are refused by each step with a parameter error and
	// no request.
	EXPECT_EQ(UPDTInitPatchInfo(nullptr, 8), -1);
	EXPECT_EQ(UPDTInitPatchInfo(entries.data(), 0), -1);
	EXPECT_EQ(UPDTBackupOldPartition(nullptr, 8), -1);
	EXPECT_EQ(UPDTDoPatch(entries.data(), -1), -1);
	EXPECT_EQ(UPDTRollBack(nullptr, 8), -1);
	EXPECT_EQ(Logged(log), (std::vector<std::string>{
		"UPDTInitPatchInfo(L): parameter error ",
		"UPDTInitPatchInfo(L): parameter error ",
		"UPDTBackupOldPartition(L): parameter error ",
		"UPDTDoPatch(L): parameter error ",
		"UPDTRollBack(L): parameter error ",
	}));
	EXPECT_EQ(ap::Log().find("MEMERASE"), std::string::npos);
}

TEST_F(Flash, BlocksRoundUpForDataAndDownForPartitions)
{
	// 0x40000 bytes fill zImage's four blocks exactly; one byte more than a block needs
	// two; AllLib.tgz one byte short of three blocks holds only two whole ones. Without
	// rd.bin the total is 15 blocks, as many as the flash span holds: that still fits.
	testkit::WriteFile(kPackage + "/zImage", std::string(4 * kFisBlock, 'z'));
	testkit::WriteFile(kPackage + "/AllLib.tgz", std::string(kFisBlock + 1, 'a'));
	ASSERT_EQ(unlink((kPackage + "/rd.bin").c_str()), 0);
	auto odd = entries;
	// One byte short of three blocks gives AllLib.tgz only two whole blocks, matching the two its
	// 0x10001 bytes need.
	odd[3].size = 3 * kFisBlock - 1;
	log.Clear();
	ASSERT_EQ(UPDTInitPatchInfo(odd.data(), (int)odd.size()), 0);
	auto lines = Logged(log);
	for (const char *want : {
		     "PATCHINFO: part[zImage] file[zImage] start = [0x00020000] size[0x262144] "
		     "datalen=[0x00040000] nblock[4] balance[0] fneedupdate[1]",
		     "UPDTInitPatchInfo(L): file [rd.bin] not included in the patch package ",
		     "PATCHINFO: part[rd.gz] file[rd.bin] start = [0x00060000] size[0x262144] "
		     "datalen=[0x00038000] nblock[4] balance[0] fneedupdate[0]",
		     "PATCHINFO: part[AllLib.tgz] file[AllLib.tgz] start = [0x000A0000] size[0x196607] "
		     "datalen=[0x00010001] nblock[2] balance[0] fneedupdate[1]",
	     })
		EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want;
	// Every balance is 0, so no resize is needed.
	EXPECT_EQ(UPDTNeedResize(gPatchInfoTable, gPatchCount), 0);
}

TEST_F(Flash, TovlinLayoutHasItsDirectoryOnMtd5)
{
	// RedBoot, zImage, rd.gz, vendor, RedBoot Config and the directory, 64 KiB blocks;
	// RedBoot counts toward the total though it lies before zImage: 11 blocks of 11.
	const FisPart parts[6] = {{"RedBoot", 0x00000, 0x20000, 0x8000},  {"zImage", 0x20000, 0x40000, 0x30000},
	                          {"rd.gz", 0x60000, 0x40000, 0x38000},   {"vendor", 0xA0000, 0x10000, 0x4000},
	                          {"RedBoot Config", 0xB0000, 0x10000, 0x1000},
	                          {"FIS Directory", 0xC0000, 0x10000, 0x10000}};
	// 0xC0000 filler bytes, then the six-entry directory at the start of its partition.
	std::string image(0xC0000, '\x11');
	image += FisDirectory(parts);
	ap::Set("mtd", "");
	ap::SetFlash(image);
	ap::Set("mtd", FisWindows(parts));
	testkit::flash::LoadPackage("/volume1/tovlin", {{"zImage", Pattern(0x2F000, 1)}});
	// The global tables are switched to the Tovlin layout, and the three rows after the sixth are
	// zeroed so only six rows take part.
	std::copy(std::begin(gTovlinPatchInfoTable), std::end(gTovlinPatchInfoTable), gPatchInfoTable);
	std::copy(std::begin(gTovlinMtdDevTable), std::end(gTovlinMtdDevTable), gMtdDevTable);
	memset(&gPatchInfoTable[6], 0, 3 * sizeof(PATCHINFO));
	memset(&gMtdDevTable[6], 0, 3 * sizeof(MTDDEVMAP));
	gPatchCount = 6;
	// In this layout the directory is read through /dev/mtd5 instead of /dev/mtd7.
	strcpy(gszDevMtdPartition, "/dev/mtd5");
	int bytes = 0;
	ASSERT_EQ(ZEPAMTDGetPartitionInfo("/dev/mtd5", nullptr, 0, &bytes), 6);
	std::vector<FISENTRY> six(6);
	ASSERT_EQ(ZEPAMTDGetPartitionInfo("/dev/mtd5", six.data(), bytes, &bytes), 6);
	ASSERT_EQ(UPDTInitPatchInfo(six.data(), 6), 0);
	ASSERT_EQ(UPDTBackupOldPartition(six.data(), 6), 0);
	EXPECT_EQ(Read("/tmp/update.progress"), "P:55:      ");
	ASSERT_EQ(UPDTDoPatch(six.data(), 6), 0);
	std::string flash = ap::Flash();
	EXPECT_TRUE(flash.substr(0x20000, 0x2F000) == Pattern(0x2F000, 1));
	// The directory's second 256-byte entry, zImage's, now records the new length 0x2F000 at its
	// old place.
	EXPECT_TRUE(flash.substr(0xC0000 + 256, 256) == ap::FisEntry("zImage", 0x20000, 0x40000, 0x2F000));
	// All six partitions are backed up.
	EXPECT_EQ(testkit::ListDir("/volume1/tovlin/b@ckup").size(), 6u);
}

// The whole updater on the emulated appliance: the flash phase between the analysis and
// the configuration, and what the driver does with the backup folder.
class FlashUpdater : public Flash {
protected:
	void SetUp() override
	{
		Flash::SetUp();
		namespace upd = testkit::updater;
		// Lays out the installed version, its info and the package version that the updater run
		// reads.
		upd::LayOut(upd::InstalledVersion(), upd::InstalledInfo(), upd::PackageVersion());
		log.Clear();
	}

	static int Run() { return testkit::updater::Run(kPackage + "/updater").status; }
};

TEST_F(FlashUpdater, UpdateWritesTheFlashAndRemovesTheBackup)
{
	ASSERT_EQ(Run(), 0);
	EXPECT_TRUE(ap::Flash() == FisNewFlash()) << "the flash is not the new flash";
	// On success the driver removes the backup folder, and progress ends as "R:0".
	EXPECT_FALSE(testkit::Exists(kPackage + "/b@ckup"));
	EXPECT_EQ(Read("/tmp/update.progress"), "R:0:        ");
}

TEST_F(FlashUpdater, FullVolumeEndsWith15BeforeAnyErase)
{
	struct statvfs vfs;
	ASSERT_EQ(statvfs("/volume1", &vfs), 0);
	testkit::WriteFile("/volume1/filler", std::string((uint64_t)vfs.f_bavail * vfs.f_frsize - 0x90000, 'f'));
	ap::ClearLog();
	// The driver exits with 15, the same code as a failed backup step, and sets progress to -15.
	EXPECT_EQ(Run(), 15);
	EXPECT_EQ(ap::Log().find("MEMERASE"), std::string::npos);
	ExpectOldFlash();
	EXPECT_EQ(Read("/tmp/update.progress").substr(0, 7), "P:-15: ");
	auto lines = Logged(log);
	EXPECT_NE(std::find(lines.begin(), lines.end(), "main(L): fail to backup old patch info "), lines.end());
}

TEST_F(FlashUpdater, FailedWriteIsRolledBackAndTheBackupGoesOnlyWhenAllCameBack)
{
	for (bool rollBackFails : {false, true}) {
		SCOPED_TRACE(rollBackFails ? "roll-back fails" : "roll-back succeeds");
		Reset("");
		namespace upd = testkit::updater;
		upd::LayOut(upd::InstalledVersion(), upd::InstalledInfo(), upd::PackageVersion());
		// rd.gz takes no write three times, each after its erase; the fourth erase is the
		// roll-back's, which leaves it erased.
		std::string faults = "fail mtd2 write 1 EIO\nfail mtd2 write 2 EIO\nfail mtd2 write 3 EIO\n";
		ap::Set("faults", faults + (rollBackFails ? "fail mtd2 MEMERASE 4 EIO\n" : ""));
		// A roll-back that did not finish says so with its own code.
		EXPECT_EQ(Run(), rollBackFails ? 4 : 20);
		EXPECT_EQ(Read("/tmp/update.progress").substr(0, 7), rollBackFails ? "P:-4:  " : "P:-20: ");
		auto lines = Logged(log);
		bool failed = std::find(lines.begin(), lines.end(), "main: UPDTRollBack() fail") != lines.end();
		EXPECT_EQ(failed, rollBackFails);
		// The backup folder goes only when the roll-back restored everything. After a failed
		// roll-back it stays whole for another try.
		EXPECT_EQ(testkit::Exists(kPackage + "/b@ckup"), rollBackFails);
		if (rollBackFails) {
			ExpectBackupOfOldFlash();
		} else {
			ExpectOldFlash();
		}
	}
}

TEST_F(FlashUpdater, GroupUpdateTakesNoBackupAndRollsNothingBack)
{
	ap::Set("faults", "fail mtd3 write 1 EIO\nfail mtd3 write 2 EIO\nfail mtd3 write 3 EIO\n");
	// With -g the driver still removes the backup folder but takes no backup and attempts no
	// roll-back.
	EXPECT_EQ(testkit::updater::Run(kPackage + "/updater", {"-g"}).status, 20);
	auto lines = Logged(log);
	EXPECT_EQ(std::find(lines.begin(), lines.end(), "main: UPDTRollBack() fail"), lines.end());
	EXPECT_NE(std::find(lines.begin(), lines.end(), "szCmd=[/bin/rm -rf '/volume1/upd@te/b@ckup']"),
	          lines.end());
	for (const std::string &line : lines)
		EXPECT_EQ(line.find("UPDTBackupOldPartition"), std::string::npos) << line;
	// zImage and rd.gz stay written; AllLib.tgz, whose write failed, stays erased.
	std::string flash = ap::Flash();
	EXPECT_TRUE(flash.substr(kFisNew[2].start, 0x48000) == Pattern(0x48000, 2));
	// Erased flash reads as all 0xFF bytes.
	EXPECT_TRUE(flash.substr(kFisNew[3].start, kFisNew[3].size) == std::string(kFisNew[3].size, '\xFF'));
}

// A power cut after request k of the flash phase, for every k: whatever partition the
// phase had touched by then has a whole copy in the backup folder, and the roll-back,
// once the power is back, gives the old flash byte for byte.
class FlashPowerCut : public Flash, public testing::WithParamInterface<int> {};

// Parameter s takes the cuts at s, s + 8, s + 16 and so on, spreading the sweep over eight test
// instances.
constexpr int kShards = 8;

TEST_P(FlashPowerCut, BackupCoversEveryTouchedPartition)
{
	Reset("");
	ASSERT_EQ(Phase(), 0);
	// Every line of the request log is a request, but for the closes.
	size_t requests = 0;
	// Counts the requests of a fault-free phase. Close lines are left out of the count.
	std::string all = ap::Log();
	for (size_t at = 0, end; (end = all.find('\n', at)) != std::string::npos; at = end + 1)
		requests += all.compare(end - 6, 6, " close") != 0;
	ASSERT_GT(requests, 100u);
	for (size_t k = GetParam(); k < requests; k += kShards) {
		SCOPED_TRACE("power cut after " + std::to_string(k) + " requests");
		// The power goes after k requests. The backup and any erase or write after it fail.
		Reset("powercut requests " + std::to_string(k) + "\n");
		int code = Phase();
		ASSERT_NE(code, 0);
		std::string flash = ap::Flash(), old = FisOldFlash();
		// Any code other than 20 means the init or backup stopped, and the flash must be
		// untouched.
		if (code != 20) {
			// The backup did not finish: nothing was erased or written.
			EXPECT_TRUE(flash == old);
			continue;
		}
		// The power is still off, so this roll-back fails too.
		EXPECT_EQ(UPDTRollBack(entries.data(), (int)entries.size()), -1); // no power
		for (const FisPart &p : kFisOld) {
			bool touched = flash.substr(p.start, p.size) != old.substr(p.start, p.size);
			// rd.gz and AllLib.tgz must be in the backup whether or not their bytes changed. Any
			// other partition must be there if it differs from the old flash.
			if (touched || p.start == kFisOld[2].start || p.start == kFisOld[3].start) {
				EXPECT_TRUE(Read(kPackage + "/b@ckup/mtd_" + p.name) == old.substr(p.start, p.size))
					<< "backup of " << p.name;
			}
		}
		// With the power back, a second roll-back must restore the old flash byte for byte.
		ap::Set("faults", "");
		EXPECT_EQ(UPDTRollBack(entries.data(), (int)entries.size()), 0);
		ExpectOldFlash();
	}
}

INSTANTIATE_TEST_SUITE_P(Shard, FlashPowerCut, testing::Range(0, kShards));

// The power going in the middle of a write, once in every 64 KiB written.
TEST_F(Flash, PowerCutInsideAWriteIsRestoredFromTheBackup)
{
	// The three images total 0x38000 + 0x48000 + 0x10000 = 0x90000 bytes. Cuts fall at 1000 bytes
	// and every 64 KiB after, nine of them, each inside one of the three images.
	uint64_t written = 0x38000 + 0x48000 + 0x10000;
	for (uint64_t bytes = 1000; bytes < written; bytes += 0x10000) {
		SCOPED_TRACE("power cut after " + std::to_string(bytes) + " bytes");
		Reset("powercut bytes " + std::to_string(bytes) + "\n");
		// Every cut lands during the patch step, so the phase returns 20 after a complete backup.
		ASSERT_EQ(Phase(), 20);
		EXPECT_EQ(UPDTRollBack(entries.data(), (int)entries.size()), -1);
		ExpectBackupOfOldFlash();
		ap::Set("faults", "");
		EXPECT_EQ(UPDTRollBack(entries.data(), (int)entries.size()), 0);
		ExpectOldFlash();
	}
}

} // namespace
