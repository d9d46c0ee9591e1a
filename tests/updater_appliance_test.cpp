// The updater on the emulated appliance: the kernel's MTD driver buffer, the RAID
// system volume and the FIS directory, as the driver meets them before the flash is
// written.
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

class UpdaterAppliance : public testing::Test {
protected:
	testkit::Syslog log_;

	void SetUp() override
	{
		upd::LayOut(upd::InstalledVersion(), upd::InstalledInfo(), upd::PackageVersion());
		testkit::WriteFile("/etc/zepainfo.conf", "");
		upd::LayStandardFlash();
		ap::Set("kernel", "mtd_buffer free\n");
	}

	int Run()
	{
		unlink(upd::kProgress);
		return upd::RunPackage().status;
	}

	int Logged(const std::string &head, const std::string &tail)
	{
		return upd::CountLogged(log_, head, tail);
	}

	bool LoggedExactly(const std::string &text) { return upd::LoggedExactly(log_, text); }

	static std::string Progress() { return testkit::ReadFile(upd::kProgress).value_or(""); }
};

TEST_F(UpdaterAppliance, DriverBufferTakenForTheUpdateAndGivenBack)
{
	Run();
	EXPECT_EQ(ap::Get("kernel"), "mtd_buffer free\n");
	std::string requests = ap::Log();
	size_t take = requests.find("kernel 405 1\n"), give = requests.find("kernel 405 0\n");
	ASSERT_NE(take, std::string::npos) << requests;
	ASSERT_NE(give, std::string::npos) << requests;
	EXPECT_LT(take, requests.find("mtd7"));
	EXPECT_LT(requests.rfind("mtd"), give);
	EXPECT_EQ(Logged("main(", "): fail to malloc mtd driver buffer, error = 38"), 0);
}

TEST_F(UpdaterAppliance, KernelWithoutTheBufferCallGoesOn)
{
	ap::Set("kernel", "");
	Run();
	EXPECT_EQ(Logged("main(", "): fail to malloc mtd driver buffer, error = 38"), 1);
	EXPECT_EQ(Logged("main(", "): fail to free mtd driver buffer, error = 38"), 1);
	EXPECT_NE(Progress()[0], 'A') << Progress();
	EXPECT_FALSE(testkit::Exists(upd::kMessage));
}

TEST_F(UpdaterAppliance, RefusedBufferAsksForAReboot)
{
	ap::Set("faults", "fail kernel 405 1 ENOMEM\n");
	EXPECT_EQ(Run(), 23);
	EXPECT_EQ(Logged("main(", "): fail to malloc mtd driver buffer, error = 12"), 1);
	EXPECT_EQ(testkit::ReadFile(upd::kMessage).value_or(""),
	          "extramsg=\"Please reboot the system and upgrade immediately.\"\n");
	EXPECT_EQ(Progress(), "A:-23:      ");
	// Nothing of the flash was asked for; the free is tried all the same.
	EXPECT_EQ(ap::Log(), "kernel 405 1 -> ENOMEM\nkernel 405 0\n");
}

// Builds up to 350 have no buffer call and are not asked for one.
TEST_F(UpdaterAppliance, OldBuildsLeaveTheBufferAlone)
{
	upd::Keys installed = upd::InstalledVersion();
	installed["buildnumber"] = "350";
	upd::WriteKeys("/etc.defaults/VERSION", installed);
	Run();
	EXPECT_EQ(ap::Log().find("kernel 405"), std::string::npos) << ap::Log();
	EXPECT_NE(Progress()[0], 'A') << Progress();
}

TEST_F(UpdaterAppliance, FisDirectoryReadAndLogged)
{
	Run();
	EXPECT_TRUE(LoggedExactly("number of partitions = [8]"));
	for (int i = 0; i < 8; i++) {
		char line[128];
		snprintf(line, sizeof line, "[%s]  0x%08X  0x00010000  0x%08X\n", upd::kStandardParts[i], upd::StandardBase(i),
		         0x100 + i);
		EXPECT_TRUE(LoggedExactly(line) || LoggedExactly(std::string(line, strlen(line) - 1)))
		    << line;
	}
}

TEST_F(UpdaterAppliance, UnreadableFisDirectoryEndsWith18)
{
	ap::Set("faults", "fail mtd7 read 1 EIO\n");
	EXPECT_EQ(Run(), 18);
	EXPECT_EQ(Logged("main(", "): fail to get partition info"), 1);
	EXPECT_EQ(Progress(), "P:-18:      ");
	EXPECT_NE(testkit::ReadFile(upd::kLog).value_or("").find(
	              "\tFailed to accomplish the update! (errno = 18)\n"),
	          std::string::npos);
}

// A whole update from a package directory whose name a shell would misread: the archive
// goes to the volume, the marker of a clean shutdown is left, the backup folder goes.
TEST_F(UpdaterAppliance, CompletedUpdateLeavesItsMarks)
{
	const std::string dir = "/volume1/it's $(touch /tmp/pwned) upd@te";
	testkit::MakeDirs(dir);
	upd::WriteKeys(dir + "/VERSION", upd::PackageVersion());
	testkit::WriteFile(dir + "/" + upd::kUnchangedImage, upd::UnchangedImage());
	testkit::WriteFile(dir + "/hda1.tgz", "archive");
	testkit::MakeDirs("/initrd");
	EXPECT_EQ(upd::Run(dir + "/updater", {"-v", "/volume1"}).status, 0);
	EXPECT_EQ(Progress(), "R:0:        ");
	EXPECT_EQ(testkit::ReadFile("/volume1/ZepaUpgrade.tar.gz").value_or(""), "archive");
	EXPECT_FALSE(testkit::Exists(dir + "/hda1.tgz"));
	EXPECT_FALSE(testkit::Exists(dir + "/b@ckup"));
	EXPECT_TRUE(testkit::Exists("/.NormalShutdown"));
	EXPECT_FALSE(testkit::Exists("/tmp/pwned"));
	EXPECT_FALSE(testkit::Exists(upd::kMessage));
	EXPECT_TRUE(LoggedExactly("Congratulation!! The update has been completed!!"));
	std::string updateLog = testkit::ReadFile(upd::kLog).value_or("");
	for (const char *line : {"\tStart of the update...\n",
	                         "\tUpgrade from version 2.0.0.700 to version 2.1.0.800\n",
	                         "\tCongratulation!! The update has been completed!!\n"})
		EXPECT_NE(updateLog.find(line), std::string::npos) << line;
	EXPECT_EQ(updateLog.find("Failed"), std::string::npos);
}

// The group update skips the analysis: no package version is needed, and the
// configuration phase and the completion still run.
TEST_F(UpdaterAppliance, GroupUpdateSkipsTheAnalysis)
{
	ASSERT_EQ(unlink((std::string(upd::kPackageDir) + "/VERSION").c_str()), 0);
	testkit::WriteFile(std::string(upd::kPackageDir) + "/hda1.tgz", "archive");
	testkit::MakeDirs("/initrd");
	EXPECT_EQ(upd::RunPackage({"-g"}).status, 0);
	EXPECT_EQ(Progress(), "R:0:        ");
	EXPECT_EQ(testkit::ReadFile("/volume1/ZepaUpgrade.tar.gz").value_or(""), "archive");
	EXPECT_TRUE(testkit::Exists("/.NormalShutdown"));
	EXPECT_EQ(testkit::ReadFile(upd::kLog).value_or("").find("Upgrade from version"),
	          std::string::npos);
}

// MSys flash takes its own road: none of the repairs before the flash runs, whatever the
// build asks for (here the FTP range, which would stop the update for lack of settings).
TEST_F(UpdaterAppliance, MSysFlashRunsNoRepairs)
{
	upd::Keys installed = upd::InstalledVersion();
	installed["buildnumber"] = "659";
	upd::WriteKeys("/etc.defaults/VERSION", installed);
	testkit::MakeDirs("/initrd");
	ASSERT_EQ(unlink("/etc/zepainfo.conf"), 0);
	ap::Set("kernel", "flash_kind 0\nmtd_buffer free\n");
	EXPECT_EQ(Run(), 21); // the FIS road repairs first

	ap::Set("kernel", "flash_kind 1\nmtd_buffer free\n");
	EXPECT_NE(Run(), 21);
	EXPECT_FALSE(testkit::Exists("/etc/zepainfo.conf"));
}

// On a RAID model the system volume is the array: its size decides.
TEST_F(UpdaterAppliance, RaidVolumeMustHoldThePackage)
{
	upd::Keys info = upd::InstalledInfo();
	info["supportraid"] = "yes";
	upd::WriteKeys("/etc.defaults/zepainfo.conf", info);
	testkit::MakeDirs("/sys/block/md0/md");
	// The package needs 1000 KiB and 10240 KiB of headroom: 11240 KiB.
	ap::Set("md", "md0 level=1 raid_disks=2 bytes=" + std::to_string(11240 * 1024) + "\n");
	Run();
	EXPECT_NE(Progress()[0], 'A') << Progress();

	ap::Set("md", "md0 level=1 raid_disks=2 bytes=" + std::to_string(11240 * 1024 - 1) + "\n");
	EXPECT_EQ(Run(), 16);
	EXPECT_EQ(Logged("updater:", " System Partition is not sufficient. (11239 < 11240)"), 1);

	ap::Set("md", "");
	EXPECT_EQ(Run(), 16);
	EXPECT_EQ(Logged("updater:", " Failed to get RAID info, err=0, errno=0x600"), 1);
	EXPECT_EQ(testkit::ReadFile(upd::kMessage).value_or(""),
	          "extramsg=\"System volume is insufficient to extract upgrade patch, please "
	          "backup all files and restore to factory default.\"\n");
}

// The eth0 MTU is lowered for the flash phase and put back at the end, also when the
// call that lowered it stored "1500" and then reported a failure (here: there is no
// eth0 link to read); the bond copies the saved value, never the temporary one.
TEST_F(UpdaterAppliance, Eth0MtuSavedRestoredAndCopiedToTheBond)
{
	upd::Keys installed = upd::InstalledVersion();
	installed["buildnumber"] = "842";
	upd::WriteKeys("/etc.defaults/VERSION", installed);
	upd::Keys package = upd::PackageVersion();
	package["buildnumber"] = "900";
	upd::WriteKeys(std::string(upd::kPackageDir) + "/VERSION", package);
	upd::Keys info = upd::InstalledInfo();
	info["supportMTU"] = "yes";
	upd::WriteKeys("/etc.defaults/zepainfo.conf", info);
	testkit::WriteFile("/etc/zepainfo.conf", "eth0_mtu=\"9000\"\n");
	testkit::MakeDirs("/initrd");
	ASSERT_EQ(testkit::Shell("ip link add bond0 type veth peer name eth1 && ip link set bond0 up"),
	          0);
	Run();
	EXPECT_EQ(testkit::ReadFile("/etc/zepainfo.conf").value_or(""),
	          "eth0_mtu=\"9000\"\nbond0_mtu=\"9000\"\n");
}

TEST_F(UpdaterAppliance, Eth0MtuOf1500OrWithoutSupportIsLeftAlone)
{
	upd::Keys info = upd::InstalledInfo();
	info["supportMTU"] = "yes";
	upd::WriteKeys("/etc.defaults/zepainfo.conf", info);
	testkit::WriteFile("/etc/zepainfo.conf", "eth0_mtu=\"1500\"\n");
	Run();
	EXPECT_EQ(testkit::ReadFile("/etc/zepainfo.conf").value_or(""), "eth0_mtu=\"1500\"\n");

	upd::WriteKeys("/etc.defaults/zepainfo.conf", upd::InstalledInfo());
	testkit::WriteFile("/etc/zepainfo.conf", "eth0_mtu = 9000\n");
	Run();
	EXPECT_EQ(testkit::ReadFile("/etc/zepainfo.conf").value_or(""), "eth0_mtu = 9000\n");
	// No MTU change was tried: the network family logs every failure of one.
	for (const auto &m : log_.Messages())
		EXPECT_EQ(m.find("EthInfo"), std::string::npos) << m;
}

} // namespace
