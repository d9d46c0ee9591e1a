// The configuration phase that an update owes once its new flash runs, whatever runs
// next: the demo's appliance (build 660, as tests/support/demo_appliance.h lays it) updated
// to build 800 and killed as its configuration phase begins, the new flash booted (its
// system says 800, /tmp starts empty), then a package of build 900 run from a fresh
// folder or unpacked over the same one. It ends as an update from 660 to 800 and then
// to 900 does, file by file with modes and owners and the flash; killed anywhere in the
// owed phase and run again, too; and a phase that cannot be done fails with a message.
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "appliance.h"
#include "demo_appliance.h"
#include "flash_package.h"
#include "molb_file.h"
#include "testkit.h"
#include "updater_run.h"
#include "zepa_schedule.h"

namespace {

namespace ap = testkit::appliance;
namespace upd = testkit::updater;
using testkit::flash::FisImages;
using testkit::flash::FisOldFlash;
using testkit::flash::FisWindows;
using testkit::flash::kFisOld;

using namespace testkit::demo;

const std::string kPackage = upd::kPackageDir;
const std::string kFresh = "/volume1/upd@te 900";
const char kOwed[] = "/etc/.zepa_update_owed";

const char kVersion900[] =
	"unique=\"kelvoran_powerpc_1hd\"\nmajorversion=\"2\"\nminorversion=\"2\"\nbuildphase=\"0\"\n"
	"buildnumber=\"900\"\nextractsize=\"1000\"\n";

// The new flash started: its system says build 800 and /tmp starts empty.
void Boot()
{
	testkit::WriteFile("/etc.defaults/VERSION", kBootedVersion);
	ASSERT_TRUE(testkit::ClearFolder("/tmp"));
}

int RunIn(const std::string &dir)
{
	return upd::Run(dir + "/updater").status;
}

std::vector<Call> Trace(const std::string &dir)
{
	return testkit::demo::Trace(dir + "/updater", 48);
}

size_t Find(const std::vector<Call> &calls, const std::string &name, const std::string &text)
{
	for (size_t i = 0; i < calls.size(); i++) {
		if (calls[i].name == name && calls[i].line.find(text) != std::string::npos)
			return i;
	}
	ADD_FAILURE() << "no " << name << " with " << text << " in the trace";
	return calls.size();
}

// The call that writes "C:0": the record says the flash is written, no migration ran.
Call ConfigStart()
{
	LayAppliance();
	std::vector<Call> calls = Trace(kPackage);
	size_t at = Find(calls, "write", ", \"C:0:");
	return at < calls.size() ? calls[at] : Call{};
}

// The update to 800 killed as its configuration phase begins, and the new flash booted;
// the owed phase is recorded outside the package folder.
void KilledAndBooted(const Call &configStart)
{
	LayAppliance();
	ASSERT_TRUE(Killed(kPackage + "/updater", configStart));
	Boot();
	ASSERT_TRUE(testkit::Exists(kOwed));
}

// Where the package of build 900 is run from: a fresh folder, or unpacked over the one
// the killed run used (its backup and records still there).
struct Road {
	const char *name;
	std::string dir;
};
const Road kRoads[] = {{"fresh folder", kFresh}, {"same folder", kPackage}};

// 660 to 800 uninterrupted, the new flash booted, then 900 from the road's folder.
Tree Uninterrupted(const Road &road)
{
	LayAppliance();
	EXPECT_EQ(RunIn(kPackage), 0);
	Boot();
	LayPackage(road.dir, kVersion900);
	EXPECT_EQ(RunIn(road.dir), 0);
	return Snapshot();
}

void ExpectFinished(const std::string &dir)
{
	EXPECT_FALSE(testkit::Exists(kOwed)) << testkit::ReadFile(kOwed).value_or("");
	for (const std::string &d : {dir, kPackage}) {
		EXPECT_FALSE(testkit::Exists(d + "/b@ckup"));
		EXPECT_FALSE(testkit::Exists(d + "/b@ckup.state"));
		EXPECT_FALSE(testkit::Exists(d + "/b@ckup.mtu"));
		EXPECT_FALSE(testkit::Exists(d + "/b@ckup.conf.state"));
	}
	EXPECT_FALSE(testkit::Exists(upd::kMessage)) << testkit::ReadFile(upd::kMessage).value_or("");
	EXPECT_EQ(testkit::ReadFile(upd::kProgress).value_or(""), "R:0:        ");
}

TEST(OwedConfig, NewerPackageAfterAKillAndABootPaysTheDebtFirst)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the updater";
#endif
	const Call configStart = ConfigStart();
	for (const Road &road : kRoads) {
		SCOPED_TRACE(road.name);
		const Tree reference = Uninterrupted(road);
		KilledAndBooted(configStart);
		LayPackage(road.dir, kVersion900);
		ASSERT_EQ(RunIn(road.dir), 0) << testkit::ReadFile(upd::kLog).value_or("");
		ExpectFinished(road.dir);
		ExpectSameTree(reference, Snapshot());
	}
}

// A phase that cannot be done (a migration that counts fails) stops the newer update
// before it touches the flash, says what to do, and stays owed: once the cause is gone
// the next run ends as the uninterrupted sequence.
TEST(OwedConfig, OwedPhaseThatFailsStopsWithAMessageAndStaysOwed)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the updater";
#endif
	const Call configStart = ConfigStart();
	const Road &road = kRoads[0];
	const Tree reference = Uninterrupted(road);
	KilledAndBooted(configStart);
	LayPackage(road.dir, kVersion900);
	// A folder where the migration removes a file.
	testkit::MakeDirs("/usr/zepa/etc/manutil.conf/held");
	const std::string flash = ap::Flash();
	EXPECT_EQ(RunIn(road.dir), 17);
	EXPECT_EQ(testkit::ReadFile(upd::kMessage).value_or(""),
	          "extramsg=\"The configuration of the firmware an earlier update installed could not "
	          "be completed. Run the update again; it completes that configuration before "
	          "anything else.\"\n");
	EXPECT_TRUE(testkit::Exists(kOwed));
	EXPECT_EQ(ap::Flash(), flash);
	EXPECT_FALSE(testkit::Exists(road.dir + "/b@ckup"));
	ASSERT_EQ(testkit::Shell("rm -rf /usr/zepa/etc/manutil.conf"), 0);
	ASSERT_EQ(RunIn(road.dir), 0);
	ExpectFinished(road.dir);
	ExpectSameTree(reference, Snapshot());
}

// The newer package's run killed at points spread from its start to a little past the
// end of the owed phase (the record removed), then run again: every kill ends as the
// uninterrupted sequence, no migration done twice where it shows.
constexpr int kShards = 8;
constexpr int kPoints = 64; // over all shards

class OwedConfigKill : public testing::TestWithParam<int> {};

TEST_P(OwedConfigKill, KilledInTheOwedPhaseThenRunAgain)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the updater";
#endif
	const Call configStart = ConfigStart();
	const Road &road = kRoads[0];
	const Tree reference = Uninterrupted(road);
	KilledAndBooted(configStart);
	LayPackage(road.dir, kVersion900);
	std::vector<Call> calls = Trace(road.dir);
	size_t end = Find(calls, "unlink", kOwed);
	ASSERT_LT(end, calls.size());
	end = std::min(calls.size(), end + 8);
	int killed = 0;
	for (int k = GetParam(); k < kPoints; k += kShards) {
		const Call &c = calls[end * k / kPoints];
		SCOPED_TRACE("killed at " + c.line);
		KilledAndBooted(configStart);
		LayPackage(road.dir, kVersion900);
		if (!Killed(road.dir + "/updater", c))
			continue;
		killed++;
		ASSERT_EQ(RunIn(road.dir), 0) << testkit::ReadFile(upd::kLog).value_or("");
		ExpectFinished(road.dir);
		ExpectSameTree(reference, Snapshot());
	}
	EXPECT_GT(killed, 0);
	printf("%d points killed of the %zu calls up to the owed phase's end\n", killed, end);
}

INSTANTIATE_TEST_SUITE_P(Shard, OwedConfigKill, testing::Range(0, kShards));

const char kVersion1000[] =
	"unique=\"kelvoran_powerpc_1hd\"\nmajorversion=\"2\"\nminorversion=\"3\"\nbuildphase=\"0\"\n"
	"buildnumber=\"1000\"\nextractsize=\"1000\"\n";
const char kBooted900[] =
	"majorversion=\"2\"\nminorversion=\"2\"\nbuildphase=\"0\"\nbuildnumber=\"900\"\n";

// Three packages: the demo's appliance, the update to 800 from the default folder killed
// at the call (or not run at all), then 900 from a fresh folder (it ends 0 and its flash
// boots), then 1000 unpacked into the default folder.
Tree ThreePackages(const Call *killed)
{
	LayAppliance();
	if (killed) {
		EXPECT_TRUE(Killed(kPackage + "/updater", *killed));
		EXPECT_TRUE(testkit::Exists(kPackage + "/b@ckup.conf.state"));
	}
	LayPackage(kFresh, kVersion900);
	EXPECT_EQ(RunIn(kFresh), 0) << testkit::ReadFile(upd::kLog).value_or("");
	ExpectFinished(kFresh);
	testkit::WriteFile("/etc.defaults/VERSION", kBooted900);
	EXPECT_TRUE(testkit::ClearFolder("/tmp"));
	LayPackage(kPackage, kVersion1000);
	EXPECT_EQ(RunIn(kPackage), 0) << testkit::ReadFile(upd::kLog).value_or("");
	ExpectFinished(kPackage);
	return Snapshot();
}

// The records a run cut off in one folder left are settled by the next run from another
// (the old flash and the fix-ups' files back), so that an update unpacked later into the
// first folder finds nothing of them: killed with the fix-ups done and the flash untouched
// (the old flash then boots), or with the flash half written.
TEST(UpdateRecords, RunCutOffInAnotherFolderIsSettledByTheNext)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the updater";
#endif
	const Tree reference = ThreePackages(nullptr);
	LayAppliance();
	const std::vector<Call> calls = Trace(kPackage);
	for (const char *progress : {"P:0:", "P:80:"}) {
		SCOPED_TRACE(std::string("killed at the write of ") + progress);
		size_t at = Find(calls, "write", std::string(", \"") + progress);
		ASSERT_LT(at, calls.size());
		ExpectSameTree(reference, ThreePackages(&calls[at]));
	}
}

} // namespace

namespace {

// Between the cut-off run (fix-ups done, the old flash booted) and the run from the fresh
// folder, the user moves the network backup's schedule and keeps a note in the device
// settings: the settling run keeps both, says so, and takes the cut-off run's own edits
// out of those files and puts back the rest of its work; the package unpacked later into
// the first folder finds none of it.
TEST(UpdateRecords, UsersChangeBeforeTheSettlingRunStands)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the updater";
#endif
	LayAppliance();
	const std::vector<Call> calls = Trace(kPackage);
	const size_t at = Find(calls, "write", ", \"P:0:");
	ASSERT_LT(at, calls.size());
	LayAppliance();
	ASSERT_TRUE(Killed(kPackage + "/updater", calls[at]));
	ASSERT_TRUE(testkit::ClearFolder("/tmp"));
	const char kNet[] = "/usr/zepa/bin/zepanetbkp Nightly";
	ZEPASCHEDULE s{};
	ASSERT_EQ(ZEPAScheduleGet(kNet, &s), 1);
	s.startHour = s.endHour = 4;
	s.minute = 45;
	ASSERT_EQ(ZEPAScheduleSet(&s), 0);
	ASSERT_GE(MOLBFileSetKeyValue("/etc/zepainfo.conf", "usernote", "mine", "%s=\"%s\"\n"), 0);

	LayPackage(kFresh, kVersion900);
	ASSERT_EQ(RunIn(kFresh), 0) << testkit::ReadFile(upd::kLog).value_or("");
	ExpectFinished(kFresh);
	const std::string log = testkit::ReadFile(upd::kLog).value_or("");
	for (const char *line : {"Put back what the interrupted update changed in /etc/crontab: the "
	                         "change made after it stays.",
	                         "Put back what the interrupted update changed in /etc/zepainfo.conf: "
	                         "the change made after it stays."})
		EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
	testkit::WriteFile("/etc.defaults/VERSION", kBooted900);
	ASSERT_TRUE(testkit::ClearFolder("/tmp"));
	LayPackage(kPackage, kVersion1000);
	ASSERT_EQ(RunIn(kPackage), 0) << testkit::ReadFile(upd::kLog).value_or("");
	ExpectFinished(kPackage);
	ZEPASCHEDULE now{};
	ASSERT_EQ(ZEPAScheduleGet(kNet, &now), 1) << testkit::ReadFile("/etc/crontab").value_or("");
	EXPECT_EQ(now.startHour, 4);
	EXPECT_EQ(now.minute, 45);
	const std::string info = testkit::ReadFile("/etc/zepainfo.conf").value_or("");
	EXPECT_NE(info.find("usernote=\"mine\"\n"), std::string::npos) << info;
	EXPECT_NE(info.find("eth0_mtu=\"9000\"\n"), std::string::npos) << info;
	EXPECT_FALSE(testkit::Exists("/etc/.zepa_update_records"));
}

// The cut-off run's records wait in the first folder while a package from the fresh folder
// is refused. Refused before any change (an image that is a FIFO, a package without
// images: 13), it leaves every file, record and the flash as they were; refused after the
// fix-ups (a zImage larger than the flash holds: 19), it has settled the waiting records
// and taken its own fix-ups back, which leaves the appliance of build 660. Either way the
// good package of build 900 run next from the fresh folder, and 1000 unpacked into the
// first one later, end as the three packages uninterrupted.
struct Refused {
	const char *name;
	int code;
	void (*spoil)(const std::string &dir);
};
const Refused kRefused[] = {
	{"an image that is a FIFO", 13,
	 [](const std::string &dir) {
		 unlink((dir + "/rd.bin").c_str());
		 ASSERT_EQ(mkfifo((dir + "/rd.bin").c_str(), 0644), 0);
	 }},
	{"no image", 13,
	 [](const std::string &dir) {
		 for (const char *image : {"zImage", "rd.bin", "AllLib.tgz"})
			 unlink((dir + "/" + image).c_str());
	 }},
	{"a zImage larger than the flash", 19,
	 [](const std::string &dir) {
		 testkit::WriteFile(dir + "/zImage", std::string(2 << 20, 'z'));
	 }},
};

TEST(UpdateRecords, RefusedPackageBesideWaitingRecords)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the updater";
#endif
	const Tree reference = ThreePackages(nullptr);
	LayAppliance();
	const Tree appliance = Snapshot();
	const std::vector<Call> calls = Trace(kPackage);
	for (const char *progress : {"P:0:", "P:80:"}) {
		size_t at = Find(calls, "write", std::string(", \"") + progress);
		ASSERT_LT(at, calls.size());
		for (const Refused &r : kRefused) {
			SCOPED_TRACE(std::string("killed at the write of ") + progress + ", then " + r.name);
			LayAppliance();
			ASSERT_TRUE(Killed(kPackage + "/updater", calls[at]));
			ASSERT_TRUE(testkit::ClearFolder("/tmp"));
			LayPackage(kFresh, kVersion900);
			r.spoil(kFresh);
			const Tree waiting = Snapshot();
			EXPECT_EQ(RunIn(kFresh), r.code) << testkit::ReadFile(upd::kLog).value_or("");
			Tree now = Snapshot();
			if (r.code == 13) {
				ExpectSameTree(waiting, now);
				EXPECT_TRUE(testkit::Exists("/etc/.zepa_update_records"));
			} else {
				// the fresh folder (the package, what its run leaves) aside
				auto outside = [](Tree t) {
					std::erase_if(t, [](const auto &e) { return e.first.rfind(kFresh, 0) == 0; });
					return t;
				};
				Tree want = outside(appliance);
				now = outside(now);
				ExpectSameTree(want, now);
				EXPECT_FALSE(testkit::Exists("/etc/.zepa_update_records"));
				EXPECT_FALSE(testkit::Exists(kOwed));
			}
			// the good package in its place (a FIFO left there would keep its writer waiting)
			unlink((kFresh + "/rd.bin").c_str());
			LayPackage(kFresh, kVersion900);
			ASSERT_EQ(RunIn(kFresh), 0) << testkit::ReadFile(upd::kLog).value_or("");
			ExpectFinished(kFresh);
			testkit::WriteFile("/etc.defaults/VERSION", kBooted900);
			ASSERT_TRUE(testkit::ClearFolder("/tmp"));
			LayPackage(kPackage, kVersion1000);
			ASSERT_EQ(RunIn(kPackage), 0) << testkit::ReadFile(upd::kLog).value_or("");
			ExpectFinished(kPackage);
			ExpectSameTree(reference, Snapshot());
			if (HasFailure())
				return;
		}
	}
}

// The folder of the cut-off run moved (renamed) before the same package is run again from
// its new place: its records are the latest there are (the folder the name points at holds
// none), so the run settles them (the old flash back, the fix-ups put back, the eth0 MTU
// kept) and ends as the update run once from the new place does: 0, or, when its write
// fails (cut off before the flash), 20 with the appliance as it was.
TEST(UpdateRecords, MovedFolderOfACutOffRunIsStillSettled)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the updater";
#endif
	const char kWriteFault[] = "fail mtd2 write 1 EIO\nfail mtd2 write 2 EIO\nfail mtd2 write 3 EIO\n";
	LayAppliance();
	const std::vector<Call> calls = Trace(kPackage);
	for (const char *faults : {"", kWriteFault}) {
		const int code = faults[0] ? 20 : 0;
		LayAppliance();
		ASSERT_EQ(rename(kPackage.c_str(), kFresh.c_str()), 0);
		ap::Set("faults", faults);
		ASSERT_EQ(RunIn(kFresh), code) << testkit::ReadFile(upd::kLog).value_or("");
		ap::Set("faults", "");
		const Tree reference = Snapshot();
		for (const char *progress : {"P:0:", "P:80:"}) {
			// the fault would strike the restoring of a half-written flash first
			if (code != 0 && std::string(progress) != "P:0:")
				continue;
			SCOPED_TRACE(std::string("killed at the write of ") + progress + ", then ending " +
			             std::to_string(code));
			size_t at = Find(calls, "write", std::string(", \"") + progress);
			ASSERT_LT(at, calls.size());
			LayAppliance();
			ASSERT_TRUE(Killed(kPackage + "/updater", calls[at]));
			ASSERT_TRUE(testkit::ClearFolder("/tmp"));
			ASSERT_EQ(rename(kPackage.c_str(), kFresh.c_str()), 0);
			ap::Set("faults", faults);
			ASSERT_EQ(RunIn(kFresh), code) << testkit::ReadFile(upd::kLog).value_or("");
			ap::Set("faults", "");
			ExpectSameTree(reference, Snapshot());
			EXPECT_FALSE(testkit::Exists(kFresh + "/b@ckup.state"));
			EXPECT_FALSE(testkit::Exists(kFresh + "/b@ckup.conf.state"));
			EXPECT_FALSE(testkit::Exists("/etc/.zepa_update_records"));
		}
	}
}

// The run from the fresh folder that settles the cut-off one (its flash half written),
// killed at every call from its start to a little past the moment its own folder's
// records speak (its first call that names its kept files), then run again, from the
// fresh folder or with that package unpacked into the first one: every kill ends as the
// three packages uninterrupted. Some 280 calls: 12 shards keep each within its time.
constexpr int kSettleShards = 12;

class UpdateRecordsKill : public testing::TestWithParam<int> {};

TEST_P(UpdateRecordsKill, SettlingRunKilledThenRunAgain)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the updater";
#endif
	const Tree reference = ThreePackages(nullptr);
	LayAppliance();
	std::vector<Call> first = Trace(kPackage);
	const size_t half = Find(first, "write", ", \"P:80:");
	ASSERT_LT(half, first.size());
	auto cutOff = [&] {
		LayAppliance();
		EXPECT_TRUE(Killed(kPackage + "/updater", first[half]));
		LayPackage(kFresh, kVersion900);
	};
	cutOff();
	std::vector<Call> calls = Trace(kFresh);
	size_t end = 0;
	while (end < calls.size() && calls[end].line.find(kFresh + "/b@ckup.conf") == std::string::npos)
		end++;
	ASSERT_LT(end, calls.size());
	end = std::min(calls.size(), end + 4);
	int killed = 0;
	const size_t step = kSettleShards * testkit::KillPointStride();
	for (size_t k = GetParam(); k < end; k += step) {
		const Call &c = calls[k];
		// every other point the package goes into the first folder for the run again
		const std::string again = k % 2 ? kPackage : kFresh;
		SCOPED_TRACE("killed at " + c.line + ", run again from " + again);
		cutOff();
		if (!Killed(kFresh + "/updater", c))
			continue;
		killed++;
		LayPackage(again, kVersion900);
		ASSERT_EQ(RunIn(again), 0) << testkit::ReadFile(upd::kLog).value_or("")
		                           << testkit::ReadFile(upd::kMessage).value_or("");
		ExpectFinished(again);
		testkit::WriteFile("/etc.defaults/VERSION", kBooted900);
		ASSERT_TRUE(testkit::ClearFolder("/tmp"));
		LayPackage(kPackage, kVersion1000);
		ASSERT_EQ(RunIn(kPackage), 0) << testkit::ReadFile(upd::kLog).value_or("");
		ExpectFinished(kPackage);
		ExpectSameTree(reference, Snapshot());
	}
	EXPECT_GT(killed, 0);
	printf("%d points killed of the %zu calls up to the settling run's own records\n", killed, end);
}

INSTANTIATE_TEST_SUITE_P(Shard, UpdateRecordsKill, testing::Range(0, kSettleShards));

} // namespace

namespace {

// The cut-off run's records wait in the first folder (fix-ups done, the old flash booted),
// the user moves the network backup's schedule, then the package of build 900 with a
// zImage larger than the flash is run from the fresh folder: it settles the waiting
// records, makes its own fix-ups and is refused (19). Killed at its calls (spread over the
// shards) and run again, it ends 19, and the appliance is the one of build 660 with the
// user's change, whatever the kill cut.
constexpr int kRefusedShards = 12;

class RefusedBesideRecordsKill : public testing::TestWithParam<int> {};

void UsersChange()
{
	ZEPASCHEDULE s{};
	ASSERT_EQ(ZEPAScheduleGet("/usr/zepa/bin/zepanetbkp Nightly", &s), 1);
	s.startHour = s.endHour = 4;
	s.minute = 45;
	ASSERT_EQ(ZEPAScheduleSet(&s), 0);
}

// What lies outside the package folders and the first folder's records.
Tree Outside(Tree t)
{
	std::erase_if(t, [](const auto &e) {
		return e.first.rfind(kFresh, 0) == 0 || e.first.rfind(kPackage + "/b@ckup", 0) == 0;
	});
	return t;
}

// A call before which a kill leaves something other than a kill at the next such call
// does: one that writes, moves, removes, syncs or starts a command (a kill before a read
// is one before the call that follows it).
bool Changes(const Call &c)
{
	static const std::regex kName(
		"write|pwrite64|writev|rename|renameat2?|unlink|unlinkat|mkdir|mkdirat|rmdir|fsync|"
		"fdatasync|ftruncate|fchmod|fchmodat|fchown|fchownat|chmod|chown|link|linkat|symlink|"
		"symlinkat|ioctl|flock|execve|clone|clone3|vfork|wait4");
	if (std::regex_match(c.name, kName))
		return true;
	return (c.name == "openat" || c.name == "open") &&
	       std::regex_search(c.line, std::regex("O_CREAT|O_WRONLY|O_RDWR|O_TRUNC"));
}

TEST_P(RefusedBesideRecordsKill, KilledThenRunAgain)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the updater";
#endif
	LayAppliance();
	UsersChange();
	const Tree want = Outside(Snapshot());
	LayAppliance();
	const std::vector<Call> first = Trace(kPackage);
	const size_t at = Find(first, "write", ", \"P:0:");
	ASSERT_LT(at, first.size());
	auto waiting = [&] {
		LayAppliance();
		EXPECT_TRUE(Killed(kPackage + "/updater", first[at]));
		EXPECT_TRUE(testkit::ClearFolder("/tmp"));
		UsersChange();
		LayPackage(kFresh, kVersion900);
		testkit::WriteFile(kFresh + "/zImage", std::string(2 << 20, 'z'));
	};
	waiting();
	const std::vector<Call> calls = testkit::demo::Trace(kFresh + "/updater", 48, 19);
	if (GetParam() == 0) {
		ExpectSameTree(want, Outside(Snapshot()));
		if (HasFailure())
			return;
	}
	int killed = 0;
	const size_t step = kRefusedShards * testkit::KillPointStride();
	for (size_t k = GetParam(); k < calls.size(); k += step) {
		if (!Changes(calls[k]))
			continue;
		SCOPED_TRACE("killed at " + calls[k].line);
		waiting();
		if (!Killed(kFresh + "/updater", calls[k]))
			continue;
		killed++;
		ASSERT_EQ(RunIn(kFresh), 19) << testkit::ReadFile(upd::kLog).value_or("")
		                             << testkit::ReadFile(upd::kMessage).value_or("");
		ExpectSameTree(want, Outside(Snapshot()));
		EXPECT_FALSE(testkit::Exists(kPackage + "/b@ckup.conf.state"));
		EXPECT_FALSE(testkit::Exists(kFresh + "/b@ckup.conf.state"));
		if (HasFailure())
			break;
	}
	EXPECT_GT(killed, 0);
	printf("%d points killed of the %zu calls of the refused run\n", killed, calls.size());
	fflush(stdout);
}

INSTANTIATE_TEST_SUITE_P(Shard, RefusedBesideRecordsKill, testing::Range(0, kRefusedShards));

} // namespace

namespace {

// An image swapped after the check found it plain: once the fix-ups' copies are kept (the
// run held as it announces its flash phase), the package's rd.bin becomes a FIFO or a link
// to a device. The
// write refuses it unread, the flash is rolled back (20), and the fix-ups are taken back:
// the appliance is as it was.
TEST(ImageSwap, ImageSwappedAfterTheCheckFailsTheWrite)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the updater";
#endif
	LayAppliance();
	const Tree before = Snapshot();
	const std::vector<Call> calls = Trace(kPackage);
	const size_t at = Find(calls, "write", ", \"P:0:");
	ASSERT_LT(at, calls.size());
	const std::string image = kPackage + "/rd.bin";
	for (const char *swap : {"fifo", "device"}) {
		SCOPED_TRACE(swap);
		LayAppliance();
		int status = -3;
		std::thread run([&] {
			status = testkit::RunTraced(
				{"-o", "/dev/null", "-e", "trace=write", "-e",
				 "inject=write:delay_enter=3000000:when=" + std::to_string(calls[at].nth)},
				kPackage + "/updater");
		});
		// after the check: once the fix-ups' copies are kept, the run held before its
		// flash phase
		for (int i = 0; i < 20000 && !testkit::Exists(kPackage + "/b@ckup.conf.state"); i++)
			usleep(1000);
		const std::string aside = kPackage + "/rd.bin.aside";
		ASSERT_EQ(rename(image.c_str(), aside.c_str()), 0);
		ASSERT_EQ(std::string(swap) == "fifo" ? mkfifo(image.c_str(), 0644)
		                                      : symlink("/dev/zero", image.c_str()),
		          0);
		run.join();
		EXPECT_EQ(status, 20) << testkit::ReadFile(upd::kLog).value_or("");
		ASSERT_EQ(unlink(image.c_str()), 0);
		ASSERT_EQ(rename(aside.c_str(), image.c_str()), 0);
		ExpectSameTree(before, Snapshot());
		if (HasFailure())
			return;
	}
}

} // namespace
