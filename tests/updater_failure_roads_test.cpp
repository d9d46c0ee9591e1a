// The roads on which a whole update ends on the old flash, on the emulated appliance:
// packages the updater refuses before anything is written (images that are no plain
// files, a package without any image), images that go missing once checked, a roll-back
// that did not finish (code 4 and what it tells the user) against one that did, and a
// share listing that fails in the step that moves the USB backup.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "appliance.h"
#include "flash_package.h"
#include "testkit.h"
#include "updater_run.h"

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

// A whole update of the FIS road: the flash of the flash engine's tests and its package,
// on a system of build 700.
class FisRoad : public testing::Test {
protected:
	testkit::Syslog log_;

	void SetUp() override
	{
		ap::SetFlash(FisOldFlash());
		ap::Set("mtd", FisWindows(kFisOld));
		LoadPackage(kPackage, FisImages());
		upd::LayOut(upd::InstalledVersion(), upd::InstalledInfo(), upd::PackageVersion());
		ap::ClearLog();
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

} // namespace
