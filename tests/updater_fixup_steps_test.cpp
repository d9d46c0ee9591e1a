// Which of the rsync, smmsp and FIS directory repairs the installed build selects, and
// how the driver treats a failed FIS directory recovery, through the real updater on the
// emulated appliance.
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "appliance.h"
#include "testkit.h"
#include "updater_run.h"

namespace {

namespace ap = testkit::appliance;
namespace upd = testkit::updater;

const char kConf[] = "lock file = /run/rsyncd.lock\n";
const char kSecrets[] = "root:tirkhash|p@ss\n";
const char kGroup[] = "smmsp:x:25:ftp\n";
const char kInfo[] = "ftplowport=\"1000\"\nftphighport=\"1127\"\n";

void LayOut(int build, const std::string &tag)
{
	testkit::MakeDirs("/initrd");
	upd::Keys installed = upd::InstalledVersion(), package = upd::PackageVersion();
	installed["buildnumber"] = std::to_string(build);
	package["buildnumber"] = "900";
	package["unique"] = tag;
	upd::LayOut(installed, {{"unique", tag}}, package);
	// An image too big for any flash these cases lay: the run passes the package check and
	// the repairs, and its flash phase stops before the backup (19; 18 without a flash).
	unlink((std::string(upd::kPackageDir) + "/" + upd::kUnchangedImage).c_str());
	testkit::WriteFile(std::string(upd::kPackageDir) + "/zImage", std::string(0x100000, 'z'));
	testkit::WriteFile("/etc/zepainfo.conf", kInfo);
	unlink(upd::kProgress);
}

int RunUpdater()
{
	return upd::RunPackage().status;
}

std::string Progress()
{
	return testkit::ReadFile(upd::kProgress).value_or("");
}

// What the repairs leave is seen in a run killed as the flash phase begins: a run that
// ends on the old flash puts their files back.
TEST(UpdaterFixUpSteps, RsyncAndSmmspRepairsByBuild)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the updater";
#endif
	struct Case {
		int build;
		bool conf, secrets, group;
	} cases[] = {
		{483, true, true, true},    {484, false, true, true},  {552, false, true, true},
		{553, false, false, true},  {555, false, false, true}, {556, false, false, false},
	};
	auto lay = [](int build) {
		LayOut(build, "kelvoran_powerpc_1hd");
		testkit::WriteFile("/etc/rsyncd.conf", kConf);
		testkit::WriteFile("/etc/rsyncd.secrets", kSecrets, 0600);
		testkit::WriteFile("/etc/group", kGroup);
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.build);
		lay(c.build);
		int status = -1;
		const int flash = upd::FlashPhaseWrite(&status);
		EXPECT_EQ(status, 18); // no flash laid: its directory cannot be read
		EXPECT_EQ(Progress(), "P:-18:      ");
		for (const auto &[path, text] : {std::pair{"/etc/rsyncd.conf", kConf},
		                                 {"/etc/rsyncd.secrets", kSecrets},
		                                 {"/etc/group", kGroup}})
			EXPECT_EQ(testkit::ReadFile(path), text) << path;

		lay(c.build);
		ASSERT_TRUE(upd::KilledAtWrite(flash));
		EXPECT_EQ(testkit::ReadFile("/etc/rsyncd.conf"),
		          c.conf ? std::string(kConf) + "use chroot = no\n" : kConf);
		EXPECT_EQ(testkit::ReadFile("/etc/rsyncd.secrets"),
		          c.secrets ? "root:tirkhash|cEBzcwA=\n" : kSecrets);
		EXPECT_EQ(testkit::ReadFile("/etc/group"), c.group ? "smmsp:x:25:ftp,admin\n" : kGroup);
		upd::ClearKilledRun();
	}
}

// Installed build 284 of the q7x board, an entry-line model: its FIS directory is
// rewritten before anything else.
class FisRecoveryStep : public testing::Test {
protected:
	testkit::Syslog syslog_;
	const std::string damaged_ = std::string(0x10000, '\x3C');

	void SetUp() override
	{
		testkit::WriteFile("/proc/sys/kernel/zepa_hw_version", "q7x-q\n");
		ap::SetFlash(std::string(0x50000, '\x5A') + damaged_);
		ap::Set("mtd", "erasesize 0x10000\n"
		               "mtd0 0x00000 0x10000\nmtd1 0x10000 0x10000\nmtd2 0x20000 0x10000\n"
		               "mtd3 0x30000 0x10000\nmtd4 0x40000 0x10000\nmtd5 0x50000 0x10000\n"
		               "locked 0x50000 0x10000\n");
	}

	static std::string Directory() { return ap::Flash().substr(0x50000, 0x10000); }
};

TEST_F(FisRecoveryStep, FailureStopsTheUpdateWith20)
{
	LayOut(284, "kelvoran_powerpc_q7x_1hd");
	testkit::WriteFile("/etc/zepainfo.conf", "ftphighport=\"9000\"\n");
	ap::Set("faults", "fail mtd5 MEMERASE 1 EIO\n");
	struct stat before {};
	ASSERT_EQ(stat("/etc/zepainfo.conf", &before), 0);
	EXPECT_EQ(RunUpdater(), 20);
	EXPECT_EQ(Progress(), "A:-20:      ");
	EXPECT_EQ(Directory(), damaged_);
	// Locked again, and no later repair ran.
	EXPECT_NE(ap::Get("mtd").find("locked 0x00050000 0x00010000\n"), std::string::npos);
	EXPECT_EQ(testkit::ReadFile("/etc/zepainfo.conf"), "ftphighport=\"9000\"\n");
	// not even rewritten and put back: the port repair never ran
	struct stat after {};
	ASSERT_EQ(stat("/etc/zepainfo.conf", &after), 0);
	EXPECT_EQ(after.st_ino, before.st_ino);
	EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
	EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
	bool logged = false;
	for (const auto &m : syslog_.Messages())
		logged = logged || testkit::IsSourceMessage(
		                       m, "updater:",
		                       "(RecoverFISDirTable_Q7X_V284) ZEPAMTDErasePartition(/dev/mtd5) fail");
	EXPECT_TRUE(logged);
	std::string log = testkit::ReadFile(upd::kLog).value_or("");
	EXPECT_NE(log.find("\tFailed to accomplish the update! (errno = 20)\n"), std::string::npos);
}

TEST_F(FisRecoveryStep, OnlyBuild284OfThatBoardIsRecovered)
{
	struct Case {
		int build;
		const char *tag;
		bool recovered;
	} cases[] = {
		{284, "kelvoran_powerpc_q7x_1hd", true},
		{283, "kelvoran_powerpc_q7x_1hd", false},
		{285, "kelvoran_powerpc_q7x_1hd", false},
		{284, "kelvoran_powerpc_1hd", false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.build) + " " + c.tag);
		SetUp();
		LayOut(c.build, c.tag);
		EXPECT_NE(RunUpdater(), 20);
		EXPECT_NE(Progress()[0], 'A') << Progress();
		if (c.recovered) {
			EXPECT_EQ(Directory().substr(0, 16), std::string("RedBoot\0\0\0\0\0\0\0\0\0", 16));
			EXPECT_EQ(Directory().substr(1536), std::string(0x10000 - 1536, '\xFF'));
		} else {
			EXPECT_EQ(Directory(), damaged_);
		}
	}
}

} // namespace
