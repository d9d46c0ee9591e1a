// The rsync fix-ups of an old build (the "use chroot = no" line and the conf's mode, the
// secrets encoded at mode 0640 root:25) and the roll-back of a flash write that fails:
// the roll-back killed at each of its calls, the next run, whose write fails too, leaves
// both files as they were before the update, mode and owner included; and a library
// change of the rsync accounts made while the update runs stands after its roll-back.
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "appliance.h"
#include "flash_package.h"
#include "testkit.h"
#include "updater_run.h"
#include "zepa_netbkp.h"

namespace {

namespace ap = testkit::appliance;
namespace upd = testkit::updater;
using namespace testkit::flash;

const std::string kPackage = upd::kPackageDir;
// rd.gz takes no write three times over: the flash is rolled back, the run ends 20.
const char kWriteFault[] = "fail mtd2 write 1 EIO\nfail mtd2 write 2 EIO\nfail mtd2 write 3 EIO\n";

// An appliance of build 470 (the rsync and smmsp fix-ups to make) with a package whose
// flash write fails; whatever an earlier round left is cleared first.
void Lay()
{
	for (const char *dir : {"/etc", "/usr/zepa", "/tmp"})
		ASSERT_TRUE(testkit::ClearFolder(dir)) << dir;
	ASSERT_EQ(testkit::Shell("rm -rf '" + kPackage + "' /var/log/zepaupdate.log"), 0);
	ap::Set("kernel", "mtd_buffer free\n");
	testkit::MakeDirs("/initrd");
	ap::SetFlash(FisOldFlash());
	ap::Set("mtd", FisWindows(kFisOld));
	upd::LayOutFromBuild(470);
	for (const auto &[name, data] : FisImages())
		testkit::WriteFile(kPackage + "/" + name, data);
	ASSERT_EQ(symlink(ZEPA_UPDATER_PATH, (kPackage + "/updater").c_str()), 0);
	testkit::WriteFile("/etc.defaults/zepainfo.conf",
	                   "unique=\"kelvoran_powerpc_1hd\"\nmaxshares=\"64\"\n");
	testkit::WriteFile("/etc/zepainfo.conf", "runsamba=\"yes\"\n", 0640);
	testkit::WriteFile("/etc/group", "root:x:0:\nusers:x:100:\nsmmsp:x:25:nobody\n");
	testkit::WriteFile("/etc/rsyncd.conf", "lock file = /var/run/rsyncd.lock\n", 0600);
	testkit::WriteFile("/etc/rsyncd.secrets", "admin|secret\n", 0600);
	ap::Set("faults", kWriteFault);
}

using upd::Snapshot;

// Every entry of /etc.
Snapshot Take()
{
	return upd::TakeSnapshot({"/etc"});
}

const auto &Differences = upd::SnapshotDifferences;

// Every call of one run of the updater that ends 20.
std::vector<testkit::TracedStop> TraceFailingRun()
{
	EXPECT_EQ(testkit::RunTraced({"-o", "/run/trace", "-s", "48"}, kPackage + "/updater"), 20);
	return testkit::ReadTrace(testkit::ReadFile("/run/trace").value_or(""), "execve(",
	                          "exit_group(")
	    .stops;
}

// The first call at or after from whose line holds text; calls.size() when none does.
size_t Find(const std::vector<testkit::TracedStop> &calls, size_t from, const std::string &text)
{
	while (from < calls.size() && calls[from].line.find(text) == std::string::npos)
		from++;
	return from;
}

// The roll-back of the fix-ups' files, from the read of their record to its removal,
// spans some 500 calls: 16 shards keep each case under half its time-out.
constexpr int kShards = 16;

class RsyncRollBackKill : public testing::TestWithParam<int> {};

// Each call of the roll-back kills the run (inside its account change: the files a
// change puts back stand, its record is not yet committed); the next run's flash write
// fails as well, and both rsync files, and every other file of /etc, are as before.
TEST_P(RsyncRollBackKill, NextFailingRunLeavesTheFilesAsTheyWere)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the updater";
#endif
	ASSERT_NO_FATAL_FAILURE(Lay());
	const Snapshot before = Take();
	const std::vector<testkit::TracedStop> calls = TraceFailingRun();
	ASSERT_EQ(Differences(before, Take()), "");
	// the record is read once at the start (there is none yet) and once by the roll-back
	size_t from = Find(calls, 0, "b@ckup.conf.state\", O_RDONLY) = ");
	from = Find(calls, from + 1, "b@ckup.conf.state\", O_RDONLY) = ");
	const size_t change = Find(calls, from, "link(\"/etc/.zepa_account_txn.");
	const size_t to = Find(calls, change, "unlink(\"" + kPackage + "/b@ckup.conf.state\")");
	ASSERT_LT(change, to);
	int killed = 0, points = 0;
	std::string missed;
	for (size_t i = from + GetParam(); i <= to; i += kShards * testkit::KillPointStride()) {
		// how many random bytes a temporary's name takes varies from run to run
		if (calls[i].call == "getrandom")
			continue;
		SCOPED_TRACE("killed at " + calls[i].line);
		ASSERT_NO_FATAL_FAILURE(Lay());
		points++;
		if (testkit::RunTraced(testkit::KillOptions(calls[i]), kPackage + "/updater") != -1) {
			missed += calls[i].line + "\n";
			continue;
		}
		killed++;
		ap::Set("faults", kWriteFault);
		EXPECT_EQ(upd::RunPackage().status, 20) << testkit::ReadFile(upd::kLog).value_or("");
		EXPECT_EQ(Differences(before, Take()), "") << testkit::ReadFile(upd::kLog).value_or("");
		EXPECT_FALSE(testkit::Exists(kPackage + "/b@ckup.conf.state"));
	}
	EXPECT_GE(killed, points - 1) << missed;
}

INSTANTIATE_TEST_SUITE_P(Shard, RsyncRollBackKill, testing::Range(0, kShards));

// ---- a library change beside the fix-ups ----

const char kConfWithModule[] = "lock file = /var/run/rsyncd.lock\n"
                               "[backup]\npath = /tmp/rs\nauth users = rsync\n"
                               "secrets file = /etc/rsyncd.secrets\n";

// The appliance of build 470 whose rsync server has a module and the account rsync.
void LayWithAccount()
{
	ASSERT_NO_FATAL_FAILURE(Lay());
	testkit::WriteFile("/etc/rsyncd.conf", kConfWithModule, 0600);
	testkit::WriteFile("/etc/rsyncd.secrets", "rsync:h|0ld\n", 0600);
}

// The library's change: rsync becomes root with a new secret (both files rewritten).
int RenameRsyncAccount()
{
	return ZEPANetBackupSetServerPasswd("rsync", "root", "h|n3w", 2) == 0 ? 0 : 1;
}

struct Pause {
	const char *name;
	// the call of the update's run that is held for a while
	std::function<size_t(const std::vector<testkit::TracedStop> &)> at;
	// true once the run has come that far: the library change is made then
	std::function<bool()> reached;
	// the conf keeps the fix-up's line (mode 0644) in the library's rewrite of it
	bool line;
};

bool HasLine(const char *path, const char *line)
{
	return testkit::ReadFile(path).value_or("").find(line) != std::string::npos;
}

const Pause kPauses[] = {
	{"in the keep, the conf's copy made",
	 [](const auto &calls) { return Find(calls, 0, "openat(AT_FDCWD, \"/etc/rsyncd.secrets\", O_RDONLY"); },
	 [] { return testkit::Exists(kPackage + "/b@ckup.conf/1"); }, false},
	{"after the keep",
	 [](const auto &calls) { return Find(calls, 0, "\"mode 2f6574632f7273796e63642e636f6e66"); },
	 [] { return testkit::Exists(kPackage + "/b@ckup.conf.state"); }, false},
	{"between the conf's fix-up and the secrets'",
	 [](const auto &calls) {
		 size_t chown = Find(calls, 0, "chown(\"/etc/rsyncd.secrets\"");
		 return Find(calls, Find(calls, chown, "unlink(\"/etc/.zepa_account_txn\")"),
		             "\"/tmp/lock/lock_pw\", O_RDONLY");
	 },
	 [] {
		 return HasLine("/etc/rsyncd.conf", "use chroot = no\n") &&
		        !testkit::Exists("/etc/.zepa_account_txn");
	 },
	 true},
	{"after the fix-ups",
	 [](const auto &calls) { return Find(calls, 0, "\"P:0:"); },
	 [] {
		 return !HasLine("/etc/rsyncd.secrets", "h|0ld") && !testkit::Exists("/etc/.zepa_account_txn");
	 },
	 true},
};

// The update, whose flash write fails, held at a call for 3 seconds while the library
// renames the rsync account (it returns 0): after the roll-back the account stands, both
// files as the library left them, and the rest of /etc as before the update. Only the
// fix-up's line that the library's rewrite of the conf took up stays with it.
TEST(RsyncRollBack, ALibraryChangeBesideTheFixUpsStands)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the updater";
#endif
	ASSERT_NO_FATAL_FAILURE(LayWithAccount());
	ASSERT_EQ(testkit::InChild(RenameRsyncAccount), 0);
	ASSERT_TRUE(testkit::WaitForOthersOfThisProgram());
	const Snapshot changed = Take();
	ASSERT_NE(changed.at("/etc/rsyncd.secrets").find("root:h|n3w\n"), std::string::npos);
	ASSERT_NO_FATAL_FAILURE(LayWithAccount());
	const std::vector<testkit::TracedStop> calls = TraceFailingRun();
	for (const Pause &p : kPauses) {
		SCOPED_TRACE(p.name);
		const size_t at = p.at(calls);
		ASSERT_LT(at, calls.size());
		ASSERT_NO_FATAL_FAILURE(LayWithAccount());
		fflush(nullptr);
		const pid_t changer = fork();
		ASSERT_GE(changer, 0);
		if (changer == 0) {
			alarm(60);
			for (int i = 0; i < 4000 && !p.reached(); i++)
				usleep(5000);
			_exit(p.reached() ? RenameRsyncAccount() : 2);
		}
		EXPECT_EQ(testkit::RunTraced({"-o", "/dev/null", "-e", "trace=" + calls[at].call, "-e",
		                              "inject=" + calls[at].call + ":delay_enter=3000000:when=" +
		                                  std::to_string(calls[at].nth)},
		                             kPackage + "/updater"),
		          20);
		int status = 0;
		ASSERT_EQ(waitpid(changer, &status, 0), changer);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
		ASSERT_TRUE(testkit::WaitForOthersOfThisProgram());
		Snapshot want = changed;
		if (p.line) {
			std::string &conf = want["/etc/rsyncd.conf"];
			conf.replace(0, conf.find(' '), "100644");
			conf.insert(conf.find("\n") + 1, "use chroot = no\n");
		}
		EXPECT_EQ(Differences(want, Take()), "") << testkit::ReadFile(upd::kLog).value_or("");
	}
}

} // namespace
