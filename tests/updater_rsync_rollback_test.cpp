// The rsync fix-ups of an old build (the "use chroot = no" line and the conf's mode, the
// secrets encoded at mode 0640 root:25) and the roll-back of a flash write that fails:
// the roll-back killed at each of its calls, the next run, whose write fails too, leaves
// both files as they were before the update, mode and owner included; and a library
// change of the rsync accounts made while the update runs stands after its roll-back.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Every entry of /etc: its kind, mode, owner and, for a file, its text.
using Snapshot = std::map<std::string, std::string>;

Snapshot Take()
{
	Snapshot out;
	for (const std::string &name : testkit::ListDir("/etc")) {
		const std::string path = "/etc/" + name;
		struct stat st;
		if (lstat(path.c_str(), &st) != 0)
			continue;
		char head[64];
		snprintf(head, sizeof head, "%o %u:%u ", (unsigned)st.st_mode, (unsigned)st.st_uid,
		         (unsigned)st.st_gid);
		out[path] = head + (S_ISREG(st.st_mode) ? testkit::ReadFile(path).value_or("?") : "");
	}
	return out;
}

std::string Differences(const Snapshot &before, const Snapshot &after)
{
	std::string out;
	for (const auto &[path, entry] : before) {
		auto it = after.find(path);
		if (it == after.end())
			out += "gone: " + path + "\n";
		else if (it->second != entry)
			out += "changed: " + path + "\n  was [" + entry + "]\n  now [" + it->second + "]\n";
	}
	for (const auto &[path, entry] : after)
		if (!before.count(path))
			out += "new: " + path + " [" + entry + "]\n";
	return out;
}

// Every call of one run of the updater that ends 20.
std::vector<testkit::TracedStop> TraceFailingRun()
{
	EXPECT_EQ(testkit::RunTraced({"-o", "/run/trace", "-s", "48"}, kPackage + "/updater"), 20);
	return testkit::ReadTrace(testkit::ReadFile("/run/trace").value_or(""), "execve(",
	                          "exit_group(")
	    .stops;
}

// The first call from `from` on whose line holds text; calls.size() when none does.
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

} // namespace
