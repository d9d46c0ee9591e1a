// The account lock files and the writers that take them, under attack: a link, a FIFO, a
// stranger's file or a folder planted at a lock file before a user rename, a group
// rename, the rsync server's account change, the FTP chroot list and the updater's account
// steps; a reader queued behind a group rename that is killed in its commit; two writers
// of different locks at once, one of them killed at spread calls. No call hangs or follows
// the planted thing, each change stands whole or not at all, and what a killed writer
// leaves is finished by the next operation without undoing the other writer's change.
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "molb_error.h"
#include "molb_file.h"
#include "molb_list.h"
#include "account_fixture.h"
#include "testkit.h"
#include "updater.h"
#include "zepa_group.h"
#include "zepa_netbkp.h"
#include "zepa_share.h"
#include "zepa_share_db.h"
#include "zepa_user.h"

namespace {

using testkit::Shell;
using testkit::WriteFile;
using namespace testkit::accounts;

const char kAliceCrypt[] = "$1$newsalt1$abcdefghijklmnopqrstuv";

// docs has a comment for the share writer to change.
const std::string kSmbConf = std::string(kBoxSmbDocs) + "\tcomment=old\n" + kBoxSmbVault;

const char kBegin[] = "/zepa-lock-attack-begins";
const char kEnd[] = "/zepa-lock-attack-ends";
const char kReady[] = "/tmp/zepa-writer-ready";

void Lay(bool indexes)
{
	LayFolders(std::string(kChangeTraces) + " /etc/rsyncd.*.* " + kReady);
	WriteAccounts(BoxTexts(false, kBoxGroup, kSmbConf), 1700000000);
	WriteFile("/etc/rsyncd.conf",
	          "uid = root\n[NetBackup]\npath = /volume1/NetBackup\nauth users = root\n"
	          "secrets file = /etc/rsyncd.secrets\n");
	WriteFile("/etc/rsyncd.secrets", "root:S0\n", 0600);
	if (indexes)
		BuildIndexes("bob", "docs", "staff");
}

// The writers, as callers make them (and bob renamed Robert).
int RenameStaff()
{
	return RenameStaffToTeam({"Alice"});
}

int ChrootCarol()
{
	return AddChroot("carol");
}

int ReadAlice()
{
	ZEPAUSER *u = nullptr;
	const int rc = ZEPAUserGet("Alice", &u);
	ZEPAUserFree(u);
	return rc;
}

int AlicePassword()
{
	return SetAlicePassword(kAliceCrypt);
}

using Stop = testkit::TracedStop;
using testkit::InChild;
using testkit::KillOptions;

// ---------------------------------------------------------------------------------------
// A lock file that is not one

enum Kind { kLinkToRoots, kDanglingLink, kFifo, kStrangersFile, kFolder };
const char *const kKindNames[] = {"link to a file of root's", "dangling link", "FIFO",
                                  "stranger's file", "folder"};
bool Plant(const std::string &path, Kind kind)
{
	if (unlink(path.c_str()) != 0)
		abort();
	switch (kind) {
	case kLinkToRoots:
		return symlink(kRootsFile, path.c_str()) == 0;
	case kDanglingLink:
		return symlink("/tmp/victim", path.c_str()) == 0;
	case kFifo:
		return mkfifo(path.c_str(), 0666) == 0;
	case kStrangersFile:
		WriteFile(path, "planted\n", 0644);
		return chown(path.c_str(), 1234, 1234) == 0;
	case kFolder:
		testkit::MakeDirs(path);
		WriteFile(path + "/inside", "planted\n", 0644);
		return chown(path.c_str(), 1234, 1234) == 0;
	}
	return false;
}

struct Writer {
	const char *name;
	int (*run)();
	// what stands in the files exactly when the writer's change was made (none: a reader)
	bool (*made)();
};

bool Contains(const char *path, const std::string &what)
{
	return Read(path).find(what) != std::string::npos;
}

const Writer kWriters[] = {
	{"user rename", RenameBob,
	 [] {
		 return Contains("/etc/passwd", "\nRobert:x:1030:") && !Contains("/etc/passwd", "\nbob:") &&
		        Contains("/etc/shadow", "\nRobert:") && Contains(ZEPA_SMB_CONF_PATH, "Robert") &&
		        !Contains(ZEPA_SMB_CONF_PATH, "bob") && Contains("/etc/group", "carol,Robert");
	 }},
	{"group rename", RenameStaff,
	 [] {
		 return Contains("/etc/group", "\nteam:x:65537:") && !Contains("/etc/group", "staff") &&
		        Contains(ZEPA_SMB_CONF_PATH, "@team") && !Contains(ZEPA_SMB_CONF_PATH, "@staff");
	 }},
	{"rsync account", NetBackupAdd,
	 [] {
		 return Contains("/etc/rsyncd.secrets", "rsync:S1\n") &&
		        LineOf("/etc/rsyncd.conf", "auth users").find("rsync") != std::string::npos;
	 }},
	{"FTP chroot add", ChrootCarol,
	 [] { return Contains("/usr/zepa/etc/ftpchroot.conf", "carol"); }},
	{"updater mail accounts", UPDTAddMailAccounts,
	 [] {
		 return Contains("/etc/passwd", "\npostfix:x:125:") &&
		        Contains("/etc/shadow", "\npostfix:") && Contains("/etc/group", "\npostfix:x:125:");
	 }},
	{"user read", ReadAlice, nullptr},
};

// Each writer in turn, in a child with an alarm: "name=rc code" per writer.
std::string RunWriters()
{
	unlink("/tmp/lock-attack.report");
	const int rc = InChild(
		[] {
			std::string report;
			for (const Writer &w : kWriters) {
				MOLBErrorSet(0);
				const int r = w.run();
				report += std::string(w.name) + "=" + std::to_string(r) +
				          (r ? " " + Code() : "") + (r && MOLBErrorGet() == 0 ? " (no code)" : "") +
				          ";";
			}
			WriteFile("/tmp/lock-attack.report", report);
			return 0;
		},
		60);
	if (!testkit::WaitForOthersOfThisProgram())
		return "the daemon guard did not end";
	return rc == 0 ? Read("/tmp/lock-attack.report")
	               : "ended by " + std::to_string(rc) + " (200 + a signal: a call hung or crashed)";
}

class LockFilePlanted : public testing::TestWithParam<const char *> {};

// Whatever stands at a lock file's name, the account writers neither wait on it nor open
// it through a link nor change it: a regular file of a stranger is a lock as any other
// (each change made), anything else refuses every change with a code at once (or the
// updater's system accounts are made without the locks, as they always were) and a
// syslog line that names the path; each change is made whole or not at all, and with the
// thing gone the next change works.
TEST_P(LockFilePlanted, WritersNeitherHangNorFollowIt)
{
	const std::string path = std::string("/tmp/lock/") + GetParam();
	for (Kind kind : {kLinkToRoots, kDanglingLink, kFifo, kStrangersFile, kFolder}) {
		SCOPED_TRACE(path + " as a " + kKindNames[kind]);
		Lay(true);
		ASSERT_EQ(0, MOLBFileLockCheckDir()) << Code();
		ASSERT_TRUE(Plant(path, kind));
		const Node planted = Look(path), inside = Look(path + "/inside"), roots = Look(kRootsFile);
		testkit::Syslog log;
		const std::string report = RunWriters();
		EXPECT_EQ(std::string::npos, report.find("ended by")) << report;
		bool named = false;
		for (const std::string &message : log.Messages())
			named = named || message.find(" " + path + " is not a lock file") != std::string::npos;
		EXPECT_EQ(kind != kStrangersFile, named) << report;
		EXPECT_EQ(std::string::npos, report.find("(no code)")) << report;
		for (const Writer &w : kWriters) {
			const bool ok = report.find(std::string(w.name) + "=0;") != std::string::npos;
			if (w.made) {
				EXPECT_EQ(ok, w.made()) << w.name << " reported as " << (ok ? "made" : "failed")
				                        << ": " << report;
			}
			// a plain file is a lock; the library's callers are refused anything else at once,
			// with the lock's code
			if (kind == kStrangersFile) {
				EXPECT_TRUE(ok) << w.name << ": " << report;
			} else if (w.run != UPDTAddMailAccounts) {
				EXPECT_NE(std::string::npos, report.find(std::string(w.name) + "=-1 0x0400;"))
					<< w.name << ": " << report;
			}
		}
		EXPECT_EQ("", Differs("the planted thing", planted, Look(path))) << report;
		EXPECT_EQ("", Differs("the file in the planted folder", inside, Look(path + "/inside")));
		EXPECT_EQ("", Differs("root's file", roots, Look(kRootsFile))) << report;
		EXPECT_FALSE(testkit::Exists("/tmp/victim")) << report;
		EXPECT_FALSE(testkit::Exists(kRecord)) << report;
		EXPECT_EQ("", OpenSecrets(true)) << report;
		ExpectJudged("beside a planted lock file", Counter::kAnyLine);

		if (kind == kFolder)
			lchown(path.c_str(), 0, 0);
		Shell("rm -rf '" + path + "'");
		EXPECT_EQ(0, InChild([] { return NextChange() == 0 ? 0 : 1; }, 30)) << report;
		EXPECT_EQ("", Leftovers()) << report;
		ExpectJudged("after the next change", Counter::kAnyLine);
	}
}

// The three account locks, the rsync server's, and one that no account change takes (a
// bad one there refuses the account writers too: every lock file is checked first).
INSTANTIATE_TEST_SUITE_P(Lock, LockFilePlanted,
                         testing::Values("lock_pw", "lock_gr", "lock_smb", "lock_rsync",
                                         "lock_hotswap"));

// ---------------------------------------------------------------------------------------
// A cut-off change whose lock file is then broken

const testkit::Child kRenameChild("RenameBob", [](const std::string &) {
	return testkit::BetweenMarks(kBegin, kEnd, RenameBob);
});

int RenameChild(const std::vector<std::string> &options)
{
	return testkit::RunTraced(options, testkit::Self(), {}, testkit::ChildArgs("RenameBob"));
}

// What the readers say of the rename: bob, Robert, the share lists that name bob and the
// group, each as read or as the code of the failure.
std::string RenameView()
{
	std::string out;
	for (const char *name : {"bob", "Robert"}) {
		ZEPAUSER *u = nullptr;
		out += std::string(name) + (ZEPAUserGet(name, &u) == 0 ? " read;" : " " + Code() + ";");
		ZEPAUserFree(u);
	}
	MOLBSZLIST *list = PslMOLBSzListAlloc(512);
	if (ZEPAUserEnum(&list, USER_ENUM_LOCAL) < 0) {
		out += "enum " + Code() + ";";
	} else {
		for (int32_t i = 0; i < list->cItems; i++)
			out += std::string(SzMOLBSzListGet(list, i)) + ",";
		out += ";";
	}
	MOLBSzListFree(list);
	ZEPASHARE *sh = nullptr;
	if (ZEPAShareGet("docs", &sh) == 0)
		out += std::string(sh->szWriteList) + "|" + sh->szReadList + ";";
	else
		out += "docs " + Code() + ";";
	ZEPAShareFree(sh);
	ZEPAGROUP *g = nullptr;
	if (ZEPAGroupGet("Sales", &g) == 0) {
		for (char **m = g->ppszMember; m && *m; m++)
			out += std::string(*m) + ",";
		ZEPAGroupFree(g);
	} else {
		out += "Sales " + Code();
	}
	return out;
}

// A rename killed half way leaves its record; then a lock file is broken. No reader
// reads the half change, none rolls it back without the locks, and every writer is
// refused: each read fails with a code or reads the old state. Once the lock file is
// mended the next read rolls the change back, and the next change is made.
TEST(CutOffChangeBesideABrokenLock, NothingReadsOrBuildsOnTheHalfChange)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the account change";
#endif
	Lay(true);
	const std::string before = RenameView();
	ASSERT_NE(std::string::npos, before.find("bob read;Robert 0x")) << before;
	const std::string oldFiles = Read("/etc/passwd") + Read(ZEPA_SMB_CONF_PATH) + Read("/etc/group");
	ASSERT_EQ(0, RenameChild({"-o", "/tmp/rename.trace"}));
	const std::vector<Stop> stops = testkit::TracedStops(Read("/tmp/rename.trace"), kBegin, kEnd);
	std::vector<Stop> renames;
	for (const Stop &stop : stops)
		if (stop.call == "rename" || stop.call == "renameat")
			renames.push_back(stop);
	ASSERT_GT(renames.size(), 3u);
	struct Broken {
		const char *lock;
		Kind kind;
	} plants[] = {{"lock_pw", kFifo}, {"lock_smb", kDanglingLink}, {"lock_gr", kFolder}};
	int halves = 0;
	for (const Stop &at : renames) {
		Lay(true);
		if (RenameChild(KillOptions(at)) != -1 || !testkit::Exists(kRecord) ||
		    Read("/etc/passwd") + Read(ZEPA_SMB_CONF_PATH) + Read("/etc/group") == oldFiles)
			continue;
		const Broken &plant = plants[halves++ % (sizeof plants / sizeof *plants)];
		const std::string path = std::string("/tmp/lock/") + plant.lock;
		SCOPED_TRACE("rename killed at " + at.call + " #" + std::to_string(at.nth) + ", " + path +
		             " a " + kKindNames[plant.kind]);
		ASSERT_EQ(0, MOLBFileLockCheckDir()) << Code();
		ASSERT_TRUE(Plant(path, plant.kind));
		const std::string half = Read("/etc/passwd") + Read(ZEPA_SMB_CONF_PATH) + Read("/etc/group");
		unlink("/tmp/lock-attack.report");
		const int rc = InChild(
			[] {
				std::string report = RenameView() + "\n";
				for (const Writer &w : kWriters) {
					MOLBErrorSet(0);
					const int r = w.run();
					report += std::string(w.name) + "=" + std::to_string(r) + " " + Code() + ";";
				}
				WriteFile("/tmp/lock-attack.report", report);
				return 0;
			},
			60);
		ASSERT_TRUE(testkit::WaitForOthersOfThisProgram()) << "the daemon guard did not end";
		const std::string report = Read("/tmp/lock-attack.report");
		EXPECT_EQ(0, rc) << "(200 + a signal: a call hung or crashed)";
		const std::string read = report.substr(0, report.find('\n'));
		EXPECT_EQ(std::string::npos, read.find("Robert read")) << "[half change read] " << read;
		EXPECT_EQ(std::string::npos, read.find("Robert,")) << "[half change read] " << read;
		// a failed read carries a code; one that succeeds reads the old state
		EXPECT_EQ(std::string::npos, read.find(" 0x0000")) << read;
		EXPECT_EQ(std::string::npos, report.find("=0 ")) << "[a writer built on the half change] "
		                                                 << report;
		EXPECT_EQ(std::string::npos, report.find("=-1 0x0000")) << "[a failure without a code] "
		                                                        << report;
		EXPECT_TRUE(testkit::Exists(kRecord)) << "[rolled back without the locks] " << report;
		EXPECT_EQ(half, Read("/etc/passwd") + Read(ZEPA_SMB_CONF_PATH) + Read("/etc/group"))
			<< "[files changed without the locks] " << report;

		if (plant.kind == kFolder)
			lchown(path.c_str(), 0, 0);
		Shell("rm -rf '" + path + "'");
		EXPECT_EQ(before, RenameView()) << "[not rolled back once the lock was mended]";
		EXPECT_EQ("", Leftovers());
		ExpectJudged("after the roll-back");
		EXPECT_EQ(0, NextChange()) << Code();
		EXPECT_EQ("", Leftovers());
	}
	EXPECT_GT(halves, 2) << "no kill left a half change";
}

// ---------------------------------------------------------------------------------------
// A reader queued behind a group rename killed in its commit

// What a reader reads of the group rename: both names of the group, and the lists of the
// shares that name it.
std::string GroupView()
{
	std::string out;
	for (const char *name : {"staff", "team"}) {
		ZEPAGROUP *g = nullptr;
		if (ZEPAGroupGet(name, &g) != 0) {
			out += std::string(name) + " none " + Code() + ";";
			continue;
		}
		out += std::string(g->szName) + ":" + std::to_string(g->gid) + ":";
		for (char **m = g->ppszMember; m && *m; m++)
			out += std::string(*m) + ",";
		out += ";";
		ZEPAGroupFree(g);
	}
	for (const char *name : {"docs", "vault"}) {
		ZEPASHARE *sh = nullptr;
		if (ZEPAShareGet(name, &sh) != 0) {
			out += std::string(name) + " failed " + Code() + ";";
			continue;
		}
		out += std::string(sh->szName) + "|" + sh->szInvalidUsers + "|" + sh->szWriteList + "|" +
		       sh->szReadList + "|" + sh->szComment + ";";
		ZEPAShareFree(sh);
	}
	return out;
}

// The writer of the reader sweep: it takes the account locks, tells that it holds them,
// gives a reader time to queue, renames staff and commits as it lets the locks go.
const testkit::Child kGroupWriter("GroupRenameUnderLocks", [](const std::string &) {
	return ChangeUnderAccountLocks(kReady, kBegin, kEnd, RenameStaff);
});

int GroupWriter(const std::vector<std::string> &options)
{
	return testkit::RunTraced(options, testkit::Self(), {},
	                          testkit::ChildArgs("GroupRenameUnderLocks"));
}

class GroupRenameReader : public testing::TestWithParam<int> {};

// A reader of groups and shares that began while the writer held the locks waits on its
// shared locks; the writer is killed at every step of its commit and at some before it.
// The reader reads the whole old rename or the whole new one (the group and its "@name"
// entries together), the same twice, and what every later read reads; smb.conf stays
// sound for testparm and the next change leaves nothing behind.
TEST_P(GroupRenameReader, QueuedBehindARenameKilledInItsCommit)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the account change";
#endif
	Lay(true);
	const std::string before = GroupView();
	ASSERT_EQ(0, GroupWriter({"-o", "/tmp/kill.trace"}));
	const std::string after = GroupView();
	ASSERT_NE(before, after);
	ASSERT_NE(std::string::npos, after.find("@team")) << after;
	const std::vector<Stop> points =
		CommitKillPoints(testkit::TracedStops(Read("/tmp/kill.trace"), kBegin, kEnd));
	ASSERT_FALSE(points.empty()) << "no commit mark in the trace";
	int killed = 0;
	for (size_t i = GetParam(); i < points.size(); i += 2) {
		const Stop &at = points[i];
		SCOPED_TRACE("writer killed at " + at.call + " #" + std::to_string(at.nth));
		Lay(true);
		unlink("/tmp/reader.out");
		const pid_t reader = fork();
		ASSERT_GE(reader, 0);
		if (reader == 0) {
			alarm(30);
			for (int n = 0; n < 1000 && !testkit::Exists(kReady); n++)
				usleep(10000);
			const std::string first = GroupView();
			const std::string second = GroupView();
			WriteFile("/tmp/reader.out", first + "\n" + second);
			_exit(0);
		}
		killed += GroupWriter(KillOptions(at)) == -1;
		int status = 0;
		ASSERT_EQ(reader, waitpid(reader, &status, 0));
		const std::string reads = Read("/tmp/reader.out");
		const std::string first = reads.substr(0, reads.find('\n'));
		EXPECT_TRUE(first == before || first == after) << "[mixed read] " << reads;
		EXPECT_EQ(first + "\n" + first, reads) << "[read undone]";
		EXPECT_EQ(first, GroupView()) << "[read undone]";
		ExpectJudged("after the kill");
		EXPECT_EQ(0, NextChange()) << Code();
		EXPECT_EQ(first, GroupView()) << "[undone by the next change]";
		EXPECT_EQ("", Leftovers());
	}
	EXPECT_GT(killed, 0);
}

INSTANTIATE_TEST_SUITE_P(Shard, GroupRenameReader, testing::Range(0, 2));

// ---------------------------------------------------------------------------------------
// Two writers of different locks, one killed

// The comment of docs set through the share index under the share lock alone.
int CommentDocs()
{
	if (MOLBFileLock(MOLB_LOCK_SMB | MOLB_LOCK_EX, 5) < 0)
		return -1;
	int rc = -1;
	if (ZEPASHAREDB *db = ZEPAShareDBOpen()) {
		ZEPASHARE *docs = nullptr;
		if (ZEPAShareGet("docs", &docs) == 0) {
			docs->szComment = const_cast<char *>("new");
			if (ZEPAShareDBSet(db, "docs", docs) == 0)
				rc = ZEPAShareDBDump(db);
			ZEPAShareFree(docs);
		}
		ZEPAShareDBClose(db);
	}
	MOLBFileUnlock(MOLB_LOCK_SMB);
	return rc;
}

// "old" or "new" when the files hold the one state or the other of a writer's change,
// else what they hold.
std::string CommentState()
{
	const std::string conf = Read(ZEPA_SMB_CONF_PATH);
	const bool had = conf.find("comment=old") != std::string::npos ||
	                 conf.find("comment=\"old\"") != std::string::npos;
	const bool has = conf.find("comment=\"new\"") != std::string::npos;
	return had != has ? (has ? "new" : "old") : "mixed smb.conf:\n" + conf;
}

std::string PasswordState()
{
	const bool shadowNew = LineOf("/etc/shadow", "Alice:").find(kAliceCrypt) != std::string::npos;
	const bool smbNew = LineOf("/usr/zepa/etc/private/smbpasswd", "Alice:")
	                        .find("E52CAC67419A9A224A3B108F3FA6CB6D") != std::string::npos;
	return shadowNew == smbNew ? (shadowNew ? "new" : "old")
	                           : "mixed: " + LineOf("/etc/shadow", "Alice:") + " / " +
	                                 LineOf("/usr/zepa/etc/private/smbpasswd", "Alice:");
}

struct LockWriter {
	const char *name;
	int (*run)();
	std::string (*state)();
};
const LockWriter kLockWriters[] = {
	{"CommentDocs", CommentDocs, CommentState},
	{"AlicePassword", AlicePassword, PasswordState},
};

const LockWriter &FindLockWriter(const std::string &name)
{
	return testkit::FindNamed(kLockWriters, name);
}

const testkit::Child kLockWriterChild("LockWriter", [](const std::string &name) {
	WriteFile(kReady, "");
	return testkit::BetweenMarks(kBegin, kEnd, FindLockWriter(name).run);
});

// The other writer: it begins once the killed one has its change recorded (or a second
// after that one started) and tries again while it meets a lock, as callers do. Its code,
// "0x0000" once done.
pid_t StartOther(const LockWriter &other)
{
	unlink("/tmp/other.out");
	fflush(nullptr);
	const pid_t pid = fork();
	if (pid != 0)
		return pid;
	alarm(60);
	for (int n = 0; n < 2000 && !testkit::Exists(kReady); n++)
		usleep(5000);
	for (int n = 0; n < 1000 && !testkit::Exists(kRecord); n++)
		usleep(1000);
	int rc = -1;
	for (int tries = 0; tries < 100 && rc != 0; tries++) {
		MOLBErrorSet(0);
		rc = other.run();
		if (rc != 0 && MOLBErrorGet() != MOLB_ERR_LOCK)
			break;
		if (rc != 0)
			usleep(100000);
	}
	WriteFile("/tmp/other.out", rc == 0 ? "0x0000" : Code());
	_exit(0);
}

struct Pair {
	const char *killed, *other;
};
const Pair kPairs[] = {{"CommentDocs", "AlicePassword"}, {"AlicePassword", "CommentDocs"}};
constexpr int kPairShards = 2;
constexpr size_t kPairKills = 32;

class KilledBesideAnotherLock : public testing::TestWithParam<std::tuple<int, int>> {};

// A writer under one lock is killed at spread calls of its change while a writer under
// another lock goes on: the other's change is made and stays (no roll-back of the killed
// one takes it back, before or after the next change), the killed one's is old or new,
// never a mix, and the next change leaves nothing behind.
TEST_P(KilledBesideAnotherLock, OtherChangeStaysKilledOneOldOrNew)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the account change";
#endif
	const Pair &pair = kPairs[std::get<0>(GetParam())];
	const int shard = std::get<1>(GetParam());
	const LockWriter &killed = FindLockWriter(pair.killed), &other = FindLockWriter(pair.other);
	auto run = [&](const std::vector<std::string> &options) {
		return testkit::RunTraced(options, testkit::Self(), {},
		                          testkit::ChildArgs("LockWriter", killed.name));
	};
	Lay(true);
	ASSERT_EQ("old", killed.state());
	ASSERT_EQ("old", other.state());
	ASSERT_EQ(0, run({"-o", "/tmp/kill.trace"}));
	ASSERT_EQ("new", killed.state());
	const std::vector<Stop> stops = testkit::TracedStops(Read("/tmp/kill.trace"), kBegin, kEnd);
	ASSERT_GT(stops.size(), 20u) << "the marks were not found in the trace";
	std::vector<size_t> all(stops.size());
	for (size_t i = 0; i < all.size(); i++)
		all[i] = i;
	const std::vector<size_t> points = Spread(all, kPairKills);
	int cut = 0;
	for (size_t p = shard; p < points.size(); p += kPairShards * testkit::KillPointStride()) {
		const Stop &at = stops[points[p]];
		SCOPED_TRACE(std::string(killed.name) + " killed at " + at.call + " #" +
		             std::to_string(at.nth) + " beside " + other.name);
		Lay(true);
		const pid_t pid = StartOther(other);
		ASSERT_GT(pid, 0);
		// stopped for half a second at the last call of another name before the kill, so
		// that the other writer meets its change alive
		std::vector<std::string> options = KillOptions(at);
		for (size_t j = points[p]; j-- > 0;) {
			if (stops[j].call == at.call)
				continue;
			options[3] += "," + stops[j].call;
			options.insert(options.end(), {"-e", "inject=" + stops[j].call +
			                                         ":delay_enter=500000:when=" +
			                                         std::to_string(stops[j].nth)});
			break;
		}
		const int rc = run(options);
		EXPECT_TRUE(rc == -1 || rc == 0) << rc;
		cut += rc == -1;
		int status = 0;
		ASSERT_EQ(pid, waitpid(pid, &status, 0));
		EXPECT_EQ("0x0000", Read("/tmp/other.out")) << "[other writer failed]";
		EXPECT_EQ("new", other.state()) << "[other change lost]";
		const std::string state = killed.state();
		EXPECT_TRUE(state == "old" || state == "new") << "[mixed after the kill] " << state;
		ExpectJudged("after the kill");
		EXPECT_EQ(0, NextChange()) << "[next change failed] " << Code();
		EXPECT_EQ("new", other.state()) << "[other change undone by the next change]";
		EXPECT_EQ(state, killed.state()) << "[killed change undone by the next change]";
		ExpectJudged("after the next change");
		EXPECT_EQ("", Leftovers()) << "[left over]";
		EXPECT_EQ("", OpenSecrets()) << "[secret open]";
	}
	EXPECT_GT(cut, 0) << "no kill point was reached";
}

INSTANTIATE_TEST_SUITE_P(Pair, KilledBesideAnotherLock,
                         testing::Combine(testing::Range(0, 2), testing::Range(0, kPairShards)));

} // namespace
