// Which repairs the installed build selects, and how the driver treats their failure,
// through the real updater. What counts is what the repairs left before the flash phase.
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testkit.h"
#include "updater_run.h"

namespace {

namespace upd = testkit::updater;

// Lays out an installed system of the given build and runs the updater on it. The
// migrations are chosen only on a system started from its "/initrd".
int RunFromBuild(int build)
{
	testkit::MakeDirs("/initrd");
	upd::Keys installed = upd::InstalledVersion(), package = upd::PackageVersion();
	installed["buildnumber"] = std::to_string(build);
	package["buildnumber"] = "900";
	upd::LayOut(installed, upd::InstalledInfo(), package);
	unlink(upd::kProgress);
	return upd::RunPackage().status;
}

std::string Info()
{
	return testkit::ReadFile("/etc/zepainfo.conf").value_or("<missing>");
}

// What the code-page repair of the same builds adds.
constexpr char kCodepages[] = "codepage=\"enu\"\ncodepage_mediaservice=\"enu\"\n";

std::string Progress()
{
	return testkit::ReadFile(upd::kProgress).value_or("");
}

// The port range is limited for builds before 660 only.
TEST(UpdaterFlags, FtpPassiveRangeBefore660)
{
	for (int build : {659, 660}) {
		SCOPED_TRACE(build);
		testkit::WriteFile("/etc/zepainfo.conf", "ftplowport=\"1000\"\nftphighport=\"9000\"\n");
		RunFromBuild(build);
		EXPECT_NE(Progress()[0], 'A') << Progress();
		EXPECT_EQ(Info(), std::string("ftplowport=\"1000\"\nftphighport=\"") +
		                      (build == 659 ? "1127" : "9000") + "\"\n" + kCodepages);
	}
}

TEST(UpdaterFlags, UnreadableSettingsStopTheUpdateWith21)
{
	ASSERT_FALSE(testkit::Exists("/etc/zepainfo.conf"));
	EXPECT_EQ(RunFromBuild(659), 21);
	EXPECT_EQ(Progress(), "A:-21:      ");
	std::string updateLog = testkit::ReadFile(upd::kLog).value_or("");
	EXPECT_NE(updateLog.find("\tFailed to accomplish the update! (errno = 21)\n"),
	          std::string::npos);
}

// Code pages become language codes for builds before 808 only.
TEST(UpdaterFlags, CodePagesBefore808)
{
	for (int build : {807, 808}) {
		SCOPED_TRACE(build);
		testkit::WriteFile("/etc/zepainfo.conf", "codepage=\"932\"\ncodepage_apple=\"10001\"\n");
		RunFromBuild(build);
		EXPECT_NE(Progress()[0], 'A') << Progress();
		EXPECT_EQ(Info(), build == 807
		                      ? "codepage=\"jpn\"\ncodepage_mediaservice=\"enu\"\n"
		                      : "codepage=\"932\"\ncodepage_apple=\"10001\"\n");
	}
}

} // namespace
