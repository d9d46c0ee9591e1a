// The roads on which a whole update ends on the old flash, on the emulated appliance:
// packages the updater refuses before anything is written (images that are no plain
// files, a package without any image), images that go missing once checked, a roll-back
// that did not finish (code 4 and what it tells the user) against one that did, and a
// share listing that fails in the step that moves the USB backup.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "appliance.h"
#include "flash_package.h"
#include "mtd.h"
#include "patch.h"
#include "testkit.h"
#include "updater.h"
#include "updater_run.h"
#include "user_files.h"

namespace {

namespace ap = testkit::appliance;
namespace upd = testkit::updater;
using namespace testkit::flash;

const std::string kPackage = upd::kPackageDir;

std::string Message()
{
	return testkit::ReadFile(upd::kMessage).value_or("");
}

// What the user is told after a code 4: the backup folder to keep and the update to run
// again.
void ExpectFlashLeftMessage()
{
	const std::string m = Message();
	EXPECT_NE(m.find("extramsg=\""), std::string::npos) << m;
	EXPECT_NE(m.find("b@ckup"), std::string::npos) << m;
	EXPECT_NE(m.find("run the update again"), std::string::npos) << m;
}

// Makes path the kind of thing named: a FIFO, a socket, a device node (or, where the
// sandbox allows no node, a link to one), a folder, an empty file or a link to nothing.
// False when it could not be made.
bool MakeThing(const std::string &path, const std::string &kind)
{
	unlink(path.c_str());
	if (kind == "fifo")
		return mkfifo(path.c_str(), 0644) == 0;
	if (kind == "socket") {
		sockaddr_un addr{};
		addr.sun_family = AF_UNIX;
		snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
		int fd = socket(AF_UNIX, SOCK_STREAM, 0);
		bool ok = fd >= 0 && bind(fd, (sockaddr *)&addr, sizeof addr) == 0;
		if (fd >= 0)
			close(fd);
		return ok;
	}
	if (kind == "device")
		return mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0 ||
		       symlink("/dev/null", path.c_str()) == 0;
	if (kind == "link to a fifo")
		return mkfifo((path + ".fifo").c_str(), 0644) == 0 &&
		       symlink((path + ".fifo").c_str(), path.c_str()) == 0;
	if (kind == "folder")
		return mkdir(path.c_str(), 0755) == 0;
	if (kind == "empty")
		return testkit::WriteFile(path, ""), true;
	if (kind == "dangling link")
		return symlink((path + ".gone").c_str(), path.c_str()) == 0;
	return false;
}

// The files of /etc, each with its text (folders listed), to see that nothing changed.
std::map<std::string, std::string> EtcFiles()
{
	std::map<std::string, std::string> out;
	for (const std::string &name : testkit::ListDir("/etc")) {
		std::string path = "/etc/" + name;
		struct stat st;
		if (name.rfind("ld.so", 0) != 0 && lstat(path.c_str(), &st) == 0)
			out[path] = S_ISREG(st.st_mode) ? testkit::ReadFile(path).value_or("<unreadable>")
			                                : "<kind " + std::to_string(st.st_mode >> 12) + ">";
	}
	return out;
}

// A whole update of the FIS road: the flash of the flash engine's tests and its package,
// on a system of build 700.
class FisRoad : public testing::Test {
protected:
	testkit::Syslog log_;

	void SetUp() override
	{
		ap::Set("faults", "");
		ap::SetFlash(FisOldFlash());
		ap::Set("mtd", FisWindows(kFisOld));
		testkit::Shell("rm -rf '" + kPackage + "' /etc/.zepa_update_owed " + upd::kMessage);
		LoadPackage(kPackage, FisImages());
		upd::LayOut(upd::InstalledVersion(), upd::InstalledInfo(), upd::PackageVersion());
		// Build 700 with /initrd: the fix-ups convert the code pages, the configuration
		// phase makes the user file.
		testkit::MakeDirs("/initrd");
		testkit::WriteFile("/etc/zepainfo.conf", "codepage=\"enu\"\ncodepage_apple=\"10001\"\n");
		unlink("/etc/zepauser.conf");
		ap::ClearLog();
	}

	// Refused in the analysis phase with code: nothing on the flash or in /etc changed,
	// no backup, no record of an owed phase.
	void ExpectRefused(int code, const std::map<std::string, std::string> &etc)
	{
		char progress[16];
		snprintf(progress, sizeof progress, "A:-%d:", code);
		EXPECT_EQ(testkit::ReadFile(upd::kProgress).value_or("").substr(0, strlen(progress)),
		          progress);
		EXPECT_EQ(ap::Log().find("MEMERASE"), std::string::npos);
		EXPECT_EQ(ap::Log().find(" write"), std::string::npos);
		ExpectOldFlash();
		EXPECT_FALSE(testkit::Exists(kPackage + "/b@ckup"));
		EXPECT_FALSE(testkit::Exists(kPackage + "/b@ckup.conf"));
		EXPECT_EQ(EtcFiles(), etc);
		EXPECT_EQ(testkit::ReadFile(upd::kLog).value_or("").find("Congratulation"),
		          std::string::npos);
	}

	void ExpectOldFlash()
	{
		EXPECT_TRUE(ap::Flash() == FisOldFlash()) << "the flash is not the old flash";
		EXPECT_EQ(ap::Get("mtd"), FisWindows(kFisOld));
	}
};

// The roll-back cannot erase rd.gz. When the failed attempts never erased it either, the
// roll-back has still put every byte back: 20, the backup goes, nothing to tell. When
// they erased it and their writes failed, the flash is neither old nor new: 4, the backup
// kept, and the message file says what to do; the run after it puts the old flash back.
TEST_F(FisRoad, Code4OnlyWhenTheFlashIsNotTheOld)
{
	const std::string noErase = "fail mtd2 MEMERASE 1 EIO\nfail mtd2 MEMERASE 2 EIO\n"
	                            "fail mtd2 MEMERASE 3 EIO\n";
	const std::string noWrite = "fail mtd2 write 1 EIO\nfail mtd2 write 2 EIO\n"
	                            "fail mtd2 write 3 EIO\n";
	for (bool erased : {false, true}) {
		SCOPED_TRACE(erased ? "erased, not written" : "never erased");
		SetUp();
		ap::Set("faults", (erased ? noWrite : noErase) + "fail mtd2 MEMERASE 4 EIO\n");
		EXPECT_EQ(upd::RunPackage().status, erased ? 4 : 20);
		EXPECT_TRUE(upd::LoggedExactly(log_, "main: UPDTRollBack() fail"));
		if (!erased) {
			ExpectOldFlash();
			EXPECT_FALSE(testkit::Exists(kPackage + "/b@ckup"));
			EXPECT_EQ(Message().find("extramsg"), std::string::npos) << Message();
			continue;
		}
		EXPECT_FALSE(ap::Flash() == FisOldFlash());
		EXPECT_TRUE(testkit::Exists(kPackage + "/b@ckup.state"));
		ExpectFlashLeftMessage();

		// The next run puts the old flash back first; its own write fails and is rolled
		// back whole, and what the message said no longer stands.
		ap::Set("faults", "fail mtd3 write 1 EIO\nfail mtd3 write 2 EIO\nfail mtd3 write 3 EIO\n");
		EXPECT_EQ(upd::RunPackage().status, 20);
		ExpectOldFlash();
		EXPECT_EQ(Message().find("extramsg"), std::string::npos) << Message();
		EXPECT_FALSE(testkit::Exists(kPackage + "/b@ckup"));
	}
}

// A package whose "FIS Directory" image is an erased-to-zero block: the engine writes it
// over the directory, so the next directory entry cannot be rewritten; the roll-back
// reports failures on the way, yet puts every byte back. The flash is the old one: 20,
// not 4, and the backup goes.
TEST_F(FisRoad, ZeroedDirectoryImageIsRolledBackWhole)
{
	testkit::WriteFile(kPackage + "/FIS Directory", std::string(kFisBlock, '\0'));
	for (int run = 0; run < 2; run++) {
		SCOPED_TRACE(run);
		EXPECT_EQ(upd::RunPackage().status, 20);
		ExpectOldFlash();
		EXPECT_FALSE(testkit::Exists(kPackage + "/b@ckup"));
		EXPECT_EQ(Message().find("extramsg"), std::string::npos) << Message();
		EXPECT_NE(testkit::ReadFile(upd::kLog).value_or("").find(
		              "Failed to accomplish the update! (errno = 20)"),
		          std::string::npos);
	}
}

// An image that is no plain file with data is refused before anything is changed, at
// once: a FIFO is never opened for reading, where a reader waits for a writer forever.
TEST_F(FisRoad, ImagesThatAreNoPlainFilesAreRefusedBeforeAnyChange)
{
	for (const char *kind : {"fifo", "socket", "device", "link to a fifo", "folder", "empty",
	                         "dangling link"}) {
		SCOPED_TRACE(kind);
		SetUp();
		ASSERT_TRUE(MakeThing(kPackage + "/rd.bin", kind));
		const auto etc = EtcFiles();
		EXPECT_EQ(upd::RunPackageWithin(30).status, 13);
		ExpectRefused(13, etc);
	}
}

// A package VERSION that is no plain file is refused at once (7), also by a run that
// first pays the configuration phase an earlier update owes and looks at the package's
// build for it.
TEST_F(FisRoad, VersionThatIsNoPlainFileIsRefusedAtOnce)
{
	std::string flags = "flags";
	for (int i = 0; i < 25; i++)
		flags += " 0";
	for (bool owed : {false, true}) {
		for (const char *kind : {"fifo", "socket", "device"}) {
			SCOPED_TRACE(std::string(kind) + (owed ? ", a phase owed" : ""));
			SetUp();
			ASSERT_TRUE(MakeThing(kPackage + "/VERSION", kind));
			if (owed)
				testkit::WriteFile("/etc/.zepa_update_owed", "owed 700 from 660\n" + flags + "\n");
			EXPECT_EQ(upd::RunPackageWithin(30).status, 7);
			EXPECT_EQ(ap::Log().find("MEMERASE"), std::string::npos);
			ExpectOldFlash();
			EXPECT_FALSE(testkit::Exists(kPackage + "/b@ckup"));
			EXPECT_FALSE(testkit::Exists("/etc/.zepa_update_owed"));
		}
	}
}

// The records an earlier run leaves beside the package (the flash backup's and the
// fix-ups') found as FIFOs: the run reads neither, says it cannot, and ends at once
// without touching the flash.
TEST_F(FisRoad, RecordsThatAreFifosNeverKeepTheRunWaiting)
{
	for (const char *record : {"b@ckup.state", "b@ckup.conf.state"}) {
		SCOPED_TRACE(record);
		SetUp();
		ASSERT_EQ(mkfifo((kPackage + "/" + record).c_str(), 0644), 0);
		const int status = upd::RunPackageWithin(30).status;
		EXPECT_NE(status, -1) << "the run waited on the FIFO";
		EXPECT_NE(status, 0);
		EXPECT_EQ(ap::Log().find("MEMERASE"), std::string::npos);
		ExpectOldFlash();
		EXPECT_NE(Message().find("extramsg"), std::string::npos) << Message();
	}
}

// A VERSION and no image: nothing to install, so no update and no migration for the
// build the package names; refused before any change with the code of a bad package.
TEST_F(FisRoad, PackageWithoutAnImageIsRefusedBeforeAnyChange)
{
	for (const auto &[name, data] : FisImages())
		ASSERT_EQ(unlink((kPackage + "/" + name).c_str()), 0);
	const auto etc = EtcFiles();
	for (const std::vector<std::string> &args : {std::vector<std::string>{}, {"-g"}}) {
		SCOPED_TRACE(args.empty() ? "update" : "group update");
		EXPECT_EQ(upd::RunPackageWithin(30, args).status, 13);
		ExpectRefused(13, etc);
	}
	EXPECT_EQ(etc.count("/etc/zepauser.conf"), 0u);
}

// The MSys road, whole updates of the flash of the variant's tests and its package, which
// re-partitions the flash.
class MSysRoad : public testing::Test {
protected:
	testkit::Syslog log_;

	void SetUp() override
	{
		ap::Set("faults", "");
		ap::Set("kernel", "flash_kind 1\n");
		ap::SetFlash(MSysOldFlash());
		ap::Set("mtd", MSysWindows(kMSysOld, true));
		testkit::Shell("rm -rf '" + kPackage + "' " + upd::kMessage);
		LoadPackage(kPackage, MSysImages());
		upd::LayOut(upd::InstalledVersion(), upd::InstalledInfo(), upd::PackageVersion());
		ASSERT_EQ(symlink(ZEPA_UPDATER_PATH, (kPackage + "/updater").c_str()), 0);
		ap::ClearLog();
	}

	void ExpectOldFlash()
	{
		EXPECT_TRUE(ap::Flash() == MSysOldFlash()) << "the flash is not the old flash";
		EXPECT_EQ(MSysPlaces(), MSysWindows(kMSysOld, false));
	}
};

// rd.gz's second write fails (the package's), and with it the roll-back's (its third):
// 4 and the message; the package's alone: 20, the old flash, nothing to tell.
TEST_F(MSysRoad, Code4OnlyWhenTheFlashIsNotTheOld)
{
	for (bool rollBackFails : {false, true}) {
		SCOPED_TRACE(rollBackFails ? "roll-back fails" : "roll-back succeeds");
		SetUp();
		ap::Set("faults", rollBackFails ? "fail mtd2 write 2 EIO\nfail mtd2 write 3 EIO\n"
		                                : "fail mtd2 write 2 EIO\n");
		EXPECT_EQ(upd::RunPackage().status, rollBackFails ? 4 : 20);
		if (rollBackFails) {
			EXPECT_FALSE(ap::Flash() == MSysOldFlash());
			EXPECT_TRUE(testkit::Exists(kPackage + "/b@ckup.state"));
			ExpectFlashLeftMessage();
		} else {
			ExpectOldFlash();
			EXPECT_FALSE(testkit::Exists(kPackage + "/b@ckup"));
			EXPECT_EQ(Message().find("extramsg"), std::string::npos) << Message();
		}
	}
}

// The package's rd.bin is removed, or made a FIFO, once the flash is formatted for the
// new layout and before it is written: the write of that partition fails and the old
// flash comes back (20). The old partition's copy used to stand in for a removed image,
// and the run ended 0 over a flash that was neither the old nor the new one; a FIFO is
// never opened for reading, where the copy command would wait on it forever (a reader
// that did is let go by the writer this test then opens, and found out). Each command
// the run starts waits a tenth of a second, so the change lands between the format and
// the writes.
TEST_F(MSysRoad, ImageGoneWhenItIsWrittenFailsTheWrite)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would trace qemu-user, not the updater";
#endif
	const std::string image = kPackage + "/rd.bin";
	for (bool fifo : {false, true}) {
		SCOPED_TRACE(fifo ? "made a FIFO" : "removed");
		SetUp();
		std::atomic<bool> changed{false}, stop{false}, readerWaited{false};
		std::thread changer([&] {
			while (!stop && !changed) {
				if (ap::Log().find("MEMMSYSSETLAYOUT") != std::string::npos)
					changed = unlink(image.c_str()) == 0 && (!fifo || mkfifo(image.c_str(), 0644) == 0);
				usleep(2000);
			}
			// A writer's open without waiting succeeds only while a reader has it open.
			while (fifo && changed && !stop) {
				int fd = open(image.c_str(), O_WRONLY | O_NONBLOCK);
				if (fd >= 0) {
					readerWaited = true;
					close(fd);
				}
				usleep(2000);
			}
		});
		int status = testkit::RunTraced({"-f", "-o", "/dev/null", "-e", "trace=execve", "-e",
		                                 "inject=execve:delay_enter=100000"},
		                                kPackage + "/updater");
		stop = true;
		changer.join();
		ASSERT_TRUE(changed);
		EXPECT_FALSE(readerWaited);
		EXPECT_EQ(status, 20);
		EXPECT_NE(ap::Log().find("MEMMSYSFORMAT"), std::string::npos);
		ExpectOldFlash();
		EXPECT_FALSE(testkit::Exists(kPackage + "/b@ckup"));
	}
}

// The USB backup of an old build, whose set backs up every internal share.
const char kUsbKeys[] = "usbbkpshares=\"\"\nusbbkpid=\"20080131235900-ZX1234\"\n"
                        "usbbkpresult=\"success\"\n";
const char kOldUsbLine[] = "0\t3\t*\t*\t1,3\troot\t/usr/zepa/bin/zepausbbkp\n";

void LayUsbBackup()
{
	testkit::users::LayAccounts(false, true);
	testkit::WriteFile("/etc/group", "root:x:0:\nusers:x:100:\n");
	testkit::WriteFile("/etc/group_desc", "");
	testkit::WriteFile("/usr/zepa/etc/smb.conf", "[global]\n\tsecurity=user\n"
	                                             "[photo]\n\tpath=/volume1/photo\n"
	                                             "[music]\n\tpath=/volume1/music\n");
	testkit::WriteFile("/etc/zepainfo.conf", kUsbKeys);
	testkit::WriteFile("/etc/crontab", kOldUsbLine);
	testkit::WriteFile("/etc.defaults/zepainfo.conf", "unique=\"kelvoran_powerpc_1hd\"\n"
	                                                   "maxshares=\"64\"\n");
	unlink("/etc/zepalocalbkp.conf");
	testkit::Shell("rm -f /tmp/.db.*");
}

// /tmp, where the share index is built, full: the listing of the internal shares fails,
// and the step that turns the USB backup into a local set stops with it, its files as
// they were and the reason logged, where it used to write a set that backs up no share
// and remove the old keys. With room again the same step lists the shares.
TEST(UsbBackupStep, FailedShareListingLeavesTheFilesAsTheyWere)
{
	LayUsbBackup();
	const auto etc = EtcFiles();
	testkit::Syslog log;
	{
		struct statvfs vfs;
		ASSERT_EQ(statvfs("/tmp", &vfs), 0);
		testkit::WriteFile("/tmp/filler", std::string((size_t)vfs.f_bavail * vfs.f_frsize, 'f'));
		UpdateUSBBackupConfig();
		unlink("/tmp/filler");
	}
	EXPECT_EQ(EtcFiles(), etc);
	EXPECT_FALSE(testkit::Exists("/etc/zepalocalbkp.conf"));
	std::string logged;
	for (const std::string &m : log.Messages())
		logged += m + "\n";
	EXPECT_NE(logged.find(" Fail to enum local shares!! zepaerr="), std::string::npos) << logged;
	EXPECT_NE(logged.find(" the internal shares cannot be listed: the USB backup stays as it is"),
	          std::string::npos)
	    << logged;

	UpdateUSBBackupConfig();
	EXPECT_NE(testkit::ReadFile("/etc/zepalocalbkp.conf").value_or("").find("bkp_shares=\"music,photo\""),
	          std::string::npos);
	EXPECT_EQ(testkit::ReadFile("/etc/crontab").value_or(""),
	          "0\t3\t*\t*\t1,3\troot\t/usr/zepa/bin/zepalocalbkp -a \"MyBackupSet\"\n");
}

// An image made a FIFO once the records found it a plain file: the write refuses it
// before the first erase and at once, where the engine's open of it used to wait for a
// writer forever (in a child with an alarm, which a hang would set off).
TEST(FlashEngine, ImageTurnedFifoAfterTheRecordsIsRefusedAtOnce)
{
	ap::SetFlash(FisOldFlash());
	ap::Set("mtd", FisWindows(kFisOld));
	LoadPackage(kPackage, FisImages());
	const int rc = testkit::InChild(
		[] {
			int bytes = 0;
			int n = ZEPAMTDGetPartitionInfo("/dev/mtd7", nullptr, 0, &bytes);
			std::vector<FISENTRY> entries(n > 0 ? n : 0);
			if (n != 8 || ZEPAMTDGetPartitionInfo("/dev/mtd7", entries.data(), bytes, &bytes) != n ||
			    UPDTInitPatchInfo(entries.data(), n) != 0 ||
			    UPDTBackupOldPartition(entries.data(), n) != 0)
				return 2;
			ap::ClearLog();
			if (unlink((kPackage + "/rd.bin").c_str()) != 0 ||
			    mkfifo((kPackage + "/rd.bin").c_str(), 0644) != 0)
				return 3;
			return UPDTDoPatch(entries.data(), n) == -1 ? 0 : 1;
		},
		30);
	EXPECT_EQ(rc, 0);
	EXPECT_EQ(ap::Log().find("MEMERASE"), std::string::npos);
	EXPECT_TRUE(ap::Flash() == FisOldFlash());
}

} // namespace
