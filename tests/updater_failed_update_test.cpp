// A flash write that fails and is rolled back leaves the appliance as it was: an old
// build with every pre-flash fix-up to make, and every configuration file, mode and folder
// compared with a snapshot taken before the update; the files of the fix-ups are put back
// by the next run too when a run is cut off before its configuration phase.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "appliance.h"
#include "demo_appliance.h"
#include "flash_package.h"
#include "molb_file.h"
#include "testkit.h"
#include "updater_run.h"
#include "user_files.h"

namespace {

namespace ap = testkit::appliance;
namespace upd = testkit::updater;
using namespace testkit::flash;

const std::string kPackage = upd::kPackageDir;
// rd.gz takes no write three times over.
const char kWriteFault[] = "fail mtd2 write 1 EIO\nfail mtd2 write 2 EIO\nfail mtd2 write 3 EIO\n";
const char kNetBackup[] = "/var/services/NetBackup";

using upd::Snapshot;

Snapshot Take()
{
	return upd::TakeSnapshot({"/etc", "/var/services", "/usr/zepa/etc"});
}

const auto &Differences = upd::SnapshotDifferences;

class FailedUpdate : public testing::Test {
protected:
	testkit::Syslog log_;

	std::string Messages()
	{
		std::string out;
		for (const std::string &m : log_.Messages())
			out += m + "\n";
		return out;
	}

	// An appliance of build 470 with what each fix-up changes, and a package that writes
	// three partitions.
	void SetUp() override
	{
		ap::Set("kernel", "mtd_buffer free\n");
		testkit::MakeDirs("/initrd");
		ap::SetFlash(FisOldFlash());
		ap::Set("mtd", FisWindows(kFisOld));
		upd::LayOutFromBuild(470);
		for (const auto &[name, data] : FisImages())
			testkit::WriteFile(kPackage + "/" + name, data);
		// the package writes its own images alone
		unlink((kPackage + "/" + upd::kUnchangedImage).c_str());
		unlink((kPackage + "/updater").c_str());
		ASSERT_EQ(symlink(ZEPA_UPDATER_PATH, (kPackage + "/updater").c_str()), 0);

		testkit::users::LayAccounts(false, true);
		testkit::WriteFile("/etc/group", "root:x:0:\nusers:x:100:\nsmmsp:x:25:nobody\n");
		testkit::WriteFile("/etc/group_desc", "");
		testkit::WriteFile("/usr/zepa/etc/smb.conf", "[global]\n\tsecurity=user\n"
		                                             "[photo]\n\tpath=/volume1/photo\n");
		testkit::WriteFile("/etc/zepainfo.conf",
		                   "ftplowport=\"55536\"\nftphighport=\"65535\"\n"
		                   "usbbkpshares=\"photo\"\nusbbkpid=\"20080131235900-ZX1234\"\n"
		                   "usbbkpresult=\"success\"\ncodepage=\"932\"\ncodepage_apple=\"10001\"\n"
		                   "runsamba=\"yes\"\n",
		                   0640);
		testkit::WriteFile("/etc.defaults/zepainfo.conf",
		                   "unique=\"kelvoran_powerpc_1hd\"\nmaxshares=\"64\"\n");
		testkit::WriteFile("/etc/crontab",
		                   "SHELL=/bin/sh\n0\t3\t*\t*\t1,3\troot\t/usr/zepa/bin/zepausbbkp\n");
		testkit::WriteFile("/etc/rsyncd.conf", "lock file = /var/run/rsyncd.lock\n", 0600);
		testkit::WriteFile("/etc/rsyncd.secrets", "admin|secret\n", 0600);
		testkit::WriteFile("/etc/zepanetbkp.conf",
		                   "[office]\n\tbkp_server=\"backup01\"\n\tbkp_shares=\"photo\"\n", 0600);
		testkit::MakeDirs(std::string(kNetBackup) + "/office");
		testkit::WriteFile(std::string(kNetBackup) + "/office/configbackup.cfz", "cfz");
		// an "@app" that holds an older copy, which the move replaces
		testkit::MakeDirs(std::string(kNetBackup) + "/home/@app");
		chmod((std::string(kNetBackup) + "/home/@app").c_str(), 0750);
		testkit::WriteFile(std::string(kNetBackup) + "/home/configbackup.cfz", "new cfz");
		testkit::WriteFile(std::string(kNetBackup) + "/home/@app/configbackup.cfz", "older", 0640);
		ap::ClearLog();
	}
};

// The write of rd.gz fails three times: the flash is rolled back (20), and every file the
// fix-ups changed before is as it was, mode and owner included; the moved configuration
// backups are back in their set folders, the "@app" made for one gone.
TEST_F(FailedUpdate, FlashWriteFailureLeavesTheConfigurationAsItWas)
{
	const Snapshot before = Take();
	ap::Set("faults", kWriteFault);

	EXPECT_EQ(upd::RunPackage().status, 20);

	EXPECT_EQ(ap::Flash(), FisOldFlash());
	EXPECT_EQ(Differences(before, Take()), "");
	EXPECT_FALSE(testkit::Exists(kPackage + "/b@ckup.conf"));
	EXPECT_FALSE(testkit::Exists(kPackage + "/b@ckup.conf.state")) << Messages();
	EXPECT_FALSE(testkit::Exists("/etc/.zepa_account_txn"));
}

// The fix-ups did change them: the same update without the fault keeps their work.
TEST_F(FailedUpdate, TheFixUpsChangeWhatTheRollBackPutsBack)
{
	const Snapshot before = Take();

	EXPECT_EQ(upd::RunPackage().status, 0);

	const std::string diff = Differences(before, Take());
	for (const char *path : {"/etc/zepainfo.conf", "/etc/crontab", "/etc/rsyncd.conf",
	                         "/etc/rsyncd.secrets", "/etc/group", "/etc/zepanetbkp.conf",
	                         "new: /etc/zepalocalbkp.conf", "/var/services/NetBackup/office/@app"})
		EXPECT_NE(diff.find(path), std::string::npos) << path << "\n" << diff << Messages();
	EXPECT_FALSE(testkit::Exists(kPackage + "/b@ckup.conf.state"));
}

// The updater killed in the middle of its fix-ups, at its first rename of the crontab's
// temporary: -1 when the kill came.
int KillInTheFixUps()
{
	return testkit::RunTraced({"-f", "-o", "/dev/null", "-e", "trace=rename,renameat,renameat2",
	                           "-e", "inject=rename,renameat,renameat2:signal=KILL:when=6"},
	                          kPackage + "/updater");
}

// A run cut off in the middle of its fix-ups (killed at its first write of the crontab's
// temporary) leaves the kept files; the next run puts them back before anything else,
// and a failed write then leaves the appliance as it was before the first run.
TEST_F(FailedUpdate, CutOffRunsFixUpsArePutBackByTheNext)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the updater";
#endif
	const Snapshot before = Take();
	EXPECT_EQ(KillInTheFixUps(), -1);
	ASSERT_TRUE(testkit::Exists(kPackage + "/b@ckup.conf.state"));
	EXPECT_NE(Differences(before, Take()), "") << "the kill came before any fix-up";
	ap::Set("faults", kWriteFault);

	EXPECT_EQ(upd::RunPackage().status, 20);

	EXPECT_EQ(ap::Flash(), FisOldFlash());
	EXPECT_EQ(Differences(before, Take()), "");
	EXPECT_FALSE(testkit::Exists(kPackage + "/b@ckup.conf.state"));
}

// Another process holds lock_gr through the whole update, whose flash write fails: the
// smmsp fix-up cannot change /etc/group, and the roll-back, which has no account file to
// put back, still puts back every other file (20, the appliance as it was).
TEST_F(FailedUpdate, RollBackBesideAHeldGroupLockPutsEveryFileBack)
{
	const Snapshot before = Take();
	ap::Set("faults", kWriteFault);
	// the library makes the folder of its locks as it takes one
	ASSERT_EQ(MOLBFileLock(MOLB_LOCK_GR | MOLB_LOCK_EX, 0), 0);
	MOLBFileUnlock(MOLB_LOCK_GR);
	{
		testkit::HeldLock held("/tmp/lock/lock_gr", true);
		EXPECT_EQ(upd::RunPackage().status, 20);
	}
	EXPECT_EQ(ap::Flash(), FisOldFlash());
	EXPECT_EQ(Differences(before, Take()), "");
	EXPECT_FALSE(testkit::Exists(kPackage + "/b@ckup.conf.state")) << Messages();
	EXPECT_FALSE(testkit::Exists(upd::kMessage));
}

// A file that cannot be put back (its lock held elsewhere) is named in the message file
// and the log, and its copy stays: the next run puts it back.
TEST_F(FailedUpdate, AFileThatCannotBePutBackIsNamed)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the updater";
#endif
	const Snapshot before = Take();
	EXPECT_EQ(KillInTheFixUps(), -1);
	ASSERT_NE(Differences(before, Take()).find("changed: /etc/zepainfo.conf"), std::string::npos);
	{
		testkit::HeldLock held("/tmp/lock/lock_zepainfo", true);
		EXPECT_EQ(upd::RunPackage().status, 15);
	}
	const std::string message = testkit::ReadFile(upd::kMessage).value_or("");
	EXPECT_NE(message.find("extramsg=\""), std::string::npos) << message;
	EXPECT_NE(message.find("/etc/zepainfo.conf"), std::string::npos) << message;
	EXPECT_NE(testkit::ReadFile(upd::kLog).value_or("").find("/etc/zepainfo.conf. Run the update again"),
	          std::string::npos);
	EXPECT_TRUE(testkit::Exists(kPackage + "/b@ckup.conf.state"));
	ap::Set("faults", kWriteFault);

	EXPECT_EQ(upd::RunPackage().status, 20);

	EXPECT_EQ(Differences(before, Take()), "");
	EXPECT_FALSE(testkit::Exists(kPackage + "/b@ckup.conf.state"));
}

} // namespace

// The update refused after its fix-ups, the flash untouched: the patch records cannot be
// filled (a zImage of 2 MiB, more than the flash holds: 19) or the backup of the flash
// fails (a partition that cannot be read: 15). Every file the fix-ups changed is as it
// was, mode and owner included, the configuration backups are back out of "@app", and
// the copies are gone.
struct Refusal {
	const char *name;
	int code;
	const char *faults;
	size_t zImage; // bytes of the package's zImage, 0: the package's own
};
void PrintTo(const Refusal &r, std::ostream *os)
{
	*os << r.name;
}
const Refusal kRefusals[] = {
	{"patch records", 19, "", 2 << 20},
	{"backup", 15, "fail mtd1 read 1 EIO\n", 0},
};

class RefusedAfterTheFixUps : public FailedUpdate, public testing::WithParamInterface<Refusal> {
protected:
	void SetUp() override
	{
		FailedUpdate::SetUp();
		if (GetParam().zImage)
			testkit::WriteFile(kPackage + "/zImage", Pattern(GetParam().zImage, 7));
		ap::Set("faults", GetParam().faults);
	}

	void ExpectAsItWas(const Snapshot &before)
	{
		EXPECT_EQ(ap::Flash(), FisOldFlash());
		EXPECT_EQ(Differences(before, Take()), "") << Messages();
		EXPECT_FALSE(testkit::Exists(kPackage + "/b@ckup.conf"));
		EXPECT_FALSE(testkit::Exists(kPackage + "/b@ckup.conf.state"));
		EXPECT_FALSE(testkit::Exists(upd::kMessage)) << testkit::ReadFile(upd::kMessage).value_or("");
	}
};

TEST_P(RefusedAfterTheFixUps, LeavesTheConfigurationAsItWas)
{
	const Snapshot before = Take();

	EXPECT_EQ(upd::RunPackage().status, GetParam().code);

	ExpectAsItWas(before);
	// the fix-ups did run: their work was taken back
	EXPECT_NE(testkit::ReadFile(upd::kLog).value_or("").find("Start of the update"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Code, RefusedAfterTheFixUps, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<Refusal> &info) {
	                         return info.param.code == 19 ? std::string("PatchRecords19")
	                                                      : std::string("Backup15");
                         });

// The demo's appliance (build 660: the USB and network backups to move, a code page to
// convert; no account file among its fix-ups) refused after its fix-ups, the putting back
// killed at its calls (every one in the normal build, spread over the shards), then the
// same update run again: it ends with the same code and leaves the appliance as one run
// does, which is the appliance as it was.
constexpr int kKillShards = 4;

class RefusedKill : public testing::TestWithParam<std::tuple<Refusal, int>> {
protected:
	testkit::Syslog log_;

	void Lay()
	{
		const Refusal &r = std::get<0>(GetParam());
		testkit::demo::LayAppliance();
		if (r.zImage)
			testkit::WriteFile(kPackage + "/zImage", Pattern(r.zImage, 7));
		ap::Set("faults", r.faults);
	}
};

TEST_P(RefusedKill, KilledWhileItPutsTheFilesBackThenRunAgain)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the updater";
#endif
	const auto &[r, shard] = GetParam();
	Lay();
	const testkit::demo::Tree before = testkit::demo::Snapshot();
	std::vector<testkit::demo::Call> calls = testkit::demo::Trace(kPackage + "/updater", 32, r.code);
	const testkit::demo::Tree reference = testkit::demo::Snapshot();
	// The run changed nothing but for the backup folder a failed backup leaves.
	for (const auto &[path, entry] : before) {
		auto it = reference.find(path);
		EXPECT_TRUE(it != reference.end() && it->second == entry) << path;
	}
	// From the first call after the refusal that reads the record of the kept files to the
	// progress text that ends the run.
	size_t from = calls.size(), to = calls.size(), refused = 0;
	for (size_t i = 0; i < calls.size(); i++) {
		const std::string &line = calls[i].line;
		if (calls[i].name == "write" && line.find(", \"P:") != std::string::npos) {
			if (line.find(", \"P:-") != std::string::npos)
				to = i;
			else
				refused = i;
		}
	}
	for (size_t i = refused; i < to && from == calls.size(); i++) {
		if (calls[i].line.find("b@ckup.conf.state") != std::string::npos)
			from = i;
	}
	ASSERT_LT(from, to);
	int killed = 0, points = 0;
	for (size_t i = from + shard; i < to; i += kKillShards * testkit::KillPointStride()) {
		// how many a temporary's name takes varies from run to run
		if (calls[i].name == "getrandom")
			continue;
		SCOPED_TRACE("killed at " + calls[i].line);
		Lay();
		points++;
		if (!testkit::demo::Killed(kPackage + "/updater", calls[i])) {
			printf("not killed at %s\n", calls[i].line.c_str());
			continue;
		}
		killed++;
		// armed again: the killed run may have met the fault already
		ap::Set("faults", "");
		ap::Set("faults", r.faults);
		log_.Clear();
		ASSERT_EQ(upd::RunPackage().status, r.code) << testkit::ReadFile(upd::kLog).value_or("");
		testkit::demo::ExpectSameTree(reference, testkit::demo::Snapshot());
		if (HasFailure()) {
			for (const std::string &m : log_.Messages())
				printf("%s\n", m.c_str());
			break;
		}
	}
	EXPECT_GE(killed, points - 1);
	printf("%d of %d points killed\n", killed, points);
}

INSTANTIATE_TEST_SUITE_P(Shard, RefusedKill,
                         testing::Combine(testing::ValuesIn(kRefusals), testing::Range(0, kKillShards)),
                         [](const testing::TestParamInfo<std::tuple<Refusal, int>> &info) {
	                         return std::string(std::get<0>(info.param).code == 19 ? "PatchRecords19"
	                                                                               : "Backup15") +
	                                "_" + std::to_string(std::get<1>(info.param));
                         });

namespace {

// A run cut off in its fix-ups, then something other than a plain file planted where a
// kept copy lies (a FIFO, a link to a file of the same bytes): the next run, whose write
// fails, never opens it in a way that waits nor follows it; it ends and leaves what it
// cannot put back named, and the next run after the copy comes back puts everything back.
TEST_F(FailedUpdate, PlantedKeptCopyIsNeitherWaitedOnNorFollowed)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the updater";
#endif
	const Snapshot before = Take();
	const std::string kept = kPackage + "/b@ckup.conf";
	for (const char *plant : {"fifo", "link"}) {
		SCOPED_TRACE(plant);
		SetUp();
		EXPECT_EQ(KillInTheFixUps(), -1);
		ASSERT_TRUE(testkit::Exists(kPackage + "/b@ckup.conf.state"));
		ASSERT_TRUE(testkit::Exists(std::string(kNetBackup) + "/home/@app/configbackup.cfz"));
		// every copy the run kept, put aside and replaced
		testkit::MakeDirs(kPackage + "/aside");
		std::vector<std::string> copies = testkit::ListDir(kept);
		ASSERT_FALSE(copies.empty());
		for (const std::string &n : copies) {
			const std::string copy = kept + "/" + n, aside = kPackage + "/aside/" + n;
			ASSERT_EQ(rename(copy.c_str(), aside.c_str()), 0);
			ASSERT_EQ(std::string(plant) == "fifo" ? mkfifo(copy.c_str(), 0600)
			                                       : symlink(aside.c_str(), copy.c_str()),
			          0);
		}
		ap::Set("faults", kWriteFault);
		const upd::Result r = upd::RunPackageWithin(60);
		EXPECT_NE(r.status, 0);
		EXPECT_NE(r.status, -1) << "the run waited on a planted copy";
		EXPECT_EQ(ap::Flash(), FisOldFlash());
		// the planted copies are no input: the files they stand for stay as the cut-off run
		// left them, and the copies are kept for the next run
		EXPECT_TRUE(testkit::Exists(kPackage + "/b@ckup.conf.state"));
		for (const std::string &n : copies) {
			const std::string copy = kept + "/" + n, aside = kPackage + "/aside/" + n;
			ASSERT_EQ(unlink(copy.c_str()), 0);
			ASSERT_EQ(rename(aside.c_str(), copy.c_str()), 0);
		}
		ASSERT_EQ(rmdir((kPackage + "/aside").c_str()), 0);
		ap::Set("faults", "");
		ap::Set("faults", kWriteFault);
		EXPECT_EQ(upd::RunPackage().status, 20) << testkit::ReadFile(upd::kLog).value_or("");
		EXPECT_EQ(Differences(before, Take()), "") << Messages();
		EXPECT_FALSE(testkit::Exists(kPackage + "/b@ckup.conf.state"));
	}
}

} // namespace
