// Which repairs the installed build selects, and how the driver treats their failure,
// through the real updater. What counts is what the repairs left before the flash phase,
// seen in a run killed as it begins: a run that ends on the old flash puts it back.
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

// Lays out an installed system of the given build. The migrations are chosen only on a
// system started from its "/initrd".
void LayOutFromBuild(int build)
{
	testkit::MakeDirs("/initrd");
	upd::Keys installed = upd::InstalledVersion(), package = upd::PackageVersion();
	installed["buildnumber"] = std::to_string(build);
	package["buildnumber"] = "900";
	upd::LayOut(installed, upd::InstalledInfo(), package);
	unlink(upd::kProgress);
}

// Lays it out and runs the updater on it.
int RunFromBuild(int build)
{
	LayOutFromBuild(build);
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

// The settings the repairs leave on a system of the given build that holds settings: those
// of a run killed as its flash phase begins. A whole run, which ends on the old flash, puts
// them back.
std::string InfoAfterTheRepairs(int build, const std::string &settings)
{
	LayOutFromBuild(build);
	testkit::WriteFile("/etc/zepainfo.conf", settings);
	int status = -1;
	const int flash = upd::FlashPhaseWrite(&status);
	EXPECT_EQ(status, 18); // no flash laid: its directory cannot be read
	EXPECT_EQ(Progress(), "P:-18:      ");
	EXPECT_EQ(Info(), settings);

	LayOutFromBuild(build);
	testkit::WriteFile("/etc/zepainfo.conf", settings);
	EXPECT_TRUE(upd::KilledAtWrite(flash));
	std::string info = Info();
	upd::ClearKilledRun();
	return info;
}

// The port range is limited for builds before 660 only.
TEST(UpdaterFlags, FtpPassiveRangeBefore660)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the updater";
#endif
	for (int build : {659, 660}) {
		SCOPED_TRACE(build);
		EXPECT_EQ(InfoAfterTheRepairs(build, "ftplowport=\"1000\"\nftphighport=\"9000\"\n"),
		          std::string("ftplowport=\"1000\"\nftphighport=\"") +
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
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the updater";
#endif
	for (int build : {807, 808}) {
		SCOPED_TRACE(build);
		EXPECT_EQ(InfoAfterTheRepairs(build, "codepage=\"932\"\ncodepage_apple=\"10001\"\n"),
		          build == 807
		                      ? "codepage=\"jpn\"\ncodepage_mediaservice=\"enu\"\n"
		                      : "codepage=\"932\"\ncodepage_apple=\"10001\"\n");
	}
}

} // namespace
