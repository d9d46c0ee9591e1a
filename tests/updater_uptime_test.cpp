// The reboot check of old builds: an appliance up for more than five minutes must be
// rebooted before it is updated. Each case runs with the clock since boot that
// tests/CMakeLists.txt gives it.
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "testkit.h"
#include "updater_run.h"

namespace {

namespace upd = testkit::updater;

long Uptime()
{
	struct sysinfo info;
	return sysinfo(&info) == 0 ? info.uptime : -1;
}

// Build 300 keeps no kernel buffer for the flash and is checked for its uptime instead.
void LayOutOldBuild(const std::string &tag)
{
	upd::Keys installed = upd::InstalledVersion(), package = upd::PackageVersion();
	installed["buildnumber"] = "300";
	package["unique"] = tag;
	upd::LayOut(installed, {{"unique", tag}}, package);
	testkit::WriteFile("/etc/zepainfo.conf", "");
	testkit::MakeDirs("/initrd");
}

int RunUpdater()
{
	unlink(upd::kProgress);
	unlink(upd::kMessage);
	return upd::RunPackage().status;
}

TEST(UpdaterUptime, Over300SecondsStops)
{
	ASSERT_GE(Uptime(), 301) << "run through ctest: the sandbox sets the clock";
	LayOutOldBuild("kelvoran_powerpc_1hd");
	EXPECT_EQ(RunUpdater(), 24);
	EXPECT_EQ(testkit::ReadFile(upd::kProgress).value_or(""), "A:-24:      ");
	EXPECT_EQ(testkit::ReadFile(upd::kMessage).value_or(""),
	          "extramsg=\"To perform upgrade task, you have to REBOOT your Nimbrel first.\"\n");
	std::string log = testkit::ReadFile(upd::kLog).value_or("");
	EXPECT_NE(log.find("\tFailed to accomplish the update! (errno = 24)\n"), std::string::npos);

	// Not checked on the entry model line, nor without "/initrd".
	LayOutOldBuild("kelvoran_powerpc_1hd_tovlin");
	EXPECT_NE(RunUpdater(), 24);
	EXPECT_FALSE(testkit::Exists(upd::kMessage));
	LayOutOldBuild("kelvoran_powerpc_1hd");
	ASSERT_EQ(rmdir("/initrd"), 0);
	EXPECT_NE(RunUpdater(), 24);
	EXPECT_FALSE(testkit::Exists(upd::kMessage));

	// Newer builds allocate the kernel buffer instead.
	LayOutOldBuild("kelvoran_powerpc_1hd");
	upd::Keys installed = upd::InstalledVersion();
	installed["buildnumber"] = "351";
	upd::WriteKeys("/etc.defaults/VERSION", installed);
	EXPECT_NE(RunUpdater(), 24);
}

TEST(UpdaterUptime, UpTo300SecondsGoesOn)
{
	long uptime = Uptime();
	ASSERT_GE(uptime, 290) << "run through ctest: the sandbox sets the clock";
	ASSERT_LE(uptime, 300); // sysinfo() rounds up
	LayOutOldBuild("kelvoran_powerpc_1hd");
	EXPECT_NE(RunUpdater(), 24);
	EXPECT_EQ(testkit::ReadFile(upd::kProgress).value_or("A")[0], 'P');
	EXPECT_FALSE(testkit::Exists(upd::kMessage));
}

} // namespace
