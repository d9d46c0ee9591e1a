// The account changes and their record of a change under attack: links, FIFOs and
// strangers' files planted where the changes write; kills in the changes the other sweeps
// leave out (password sets, several users at once, groups through the group index, a share
// removed, the updater's account steps) and in the recovery itself; a reader beside a
// stopped writer, writers of different kinds at once, and a reader that is not root.
// Nothing planted is followed or changed, no call hangs, the accounts stay whole, and a
// cut-off change is finished by the next operation.
#include <crypt.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "molb_error.h"
#include "molb_file.h"
#include "molb_list.h"
#include "account_fixture.h"
#include "account_txn.h"
#include "fixups.h"
#include "testkit.h"
#include "updater.h"
#include "zepa_ftputil.h"
#include "zepa_group.h"
#include "zepa_group_db.h"
#include "zepa_netbkp.h"
#include "zepa_share.h"
#include "zepa_share_db.h"
#include "zepa_user.h"

namespace {

using testkit::ReadFile;
using testkit::Shell;
using testkit::WriteFile;
using namespace testkit::accounts;
using User = UserRecord;

const char kPassword[] = "pw";
const char kAliceCrypt[] = "$1$newsalt1$abcdefghijklmnopqrstuv";
const char kLM[] = "0123456789ABCDEF0123456789ABCDEF";
const char kNT[] = "FEDCBA9876543210FEDCBA9876543210";

const std::string kPasswd = testkit::accounts::BoxPasswd(false);
const std::string kShadow = testkit::accounts::BoxShadow(false);
const char *const kSmbPasswd = testkit::accounts::kBoxSmbPasswd;
const std::string kSmbConf = std::string(kBoxSmbDocs) + kBoxSmbVault;

const char kBegin[] = "/zepa-attack-begins";
const char kEnd[] = "/zepa-attack-ends";

void Lay(bool indexes, void (*prepare)() = nullptr)
{
	LayFolders(std::string(kChangeTraces) + " /tmp/planted*");
	WriteAccounts(BoxTexts(false, kBoxGroup, kSmbConf), 1700000000);
	if (prepare)
		prepare();
	if (indexes)
		testkit::accounts::BuildIndexes("bob", "docs", "staff");
}

// The changes under attack, as callers make them.
int SetPasswd()
{
	User alice("Alice", ""), bob("bob", "");
	ZEPAUSER *users[] = {&alice.u, &bob.u};
	char *crypts[] = {const_cast<char *>(kAliceCrypt), const_cast<char *>(kAliceCrypt)};
	char *lms[] = {const_cast<char *>(kLM), const_cast<char *>(kLM)};
	char *nts[] = {const_cast<char *>(kNT), const_cast<char *>(kNT)};
	return ZEPAUserSetPasswd(users, crypts, lms, nts, 2);
}

int SetMulti()
{
	User dave("dave", kPassword), erin("erin", kPassword), robert("Robert", kPassword, 1030, 100);
	char *old[] = {nullptr, nullptr, const_cast<char *>("bob")};
	ZEPAUSER *users[] = {&dave.u, &erin.u, &robert.u};
	return ZEPAUserSetMulti(old, users, 3);
}

// A group removed through the group index, as a caller of the index does it.
int DeleteGroupKey(const char *key)
{
	if (MOLBFileLock(0x70 | MOLB_LOCK_EX, 5) < 0)
		return -1;
	int rc = -1;
	if (ZEPAGROUPDB *db = ZEPAGroupDBOpen()) {
		if (ZEPAGroupDBDelete(db, key, static_cast<int32_t>(strlen(key))) == 0)
			rc = ZEPAGroupDBDump(db);
		ZEPAGroupDBClose(db);
	}
	MOLBFileUnlock(0x70);
	return rc;
}

int DeleteGroup()
{
	return DeleteGroupKey("SALES");
}

int DeleteTeam()
{
	return DeleteGroupKey("TEAM");
}

int DeleteShare()
{
	if (MOLBFileLock(0x40 | MOLB_LOCK_EX, 5) < 0)
		return -1;
	int rc = -1;
	if (ZEPASHAREDB *db = ZEPAShareDBOpen()) {
		if (ZEPAShareDBDelete(db, "vault") == 0)
			rc = ZEPAShareDBDump(db);
		ZEPAShareDBClose(db);
	}
	MOLBFileUnlock(0x40);
	return rc;
}

// A writer that renames bob to Robert and back until it is killed (a minute at most).
[[noreturn]] void RenameBobBackAndForth()
{
	alarm(60);
	for (;;) {
		RenameBob();
		User bob("bob", "$1$bbbbbbbb$K1mHgqVAz1Z/YsHgZkEk00", 1030, 100);
		ZEPAUserSet(const_cast<char *>("Robert"), &bob.u);
	}
}

int ReadBob()
{
	ZEPAUSER *u = nullptr;
	const int rc = ZEPAUserGet("bob", &u);
	if (rc == 0)
		ZEPAUserFree(u);
	return rc == 0 || MOLBErrorGet() == MOLB_ERR_USER_NOT_FOUND ? 0 : -1;
}

// The updater's account steps.
int ReservedFtp()
{
	return RenameReservedUser("ftp");
}

int PasswdHome()
{
	return UPDTRewritePasswdHome();
}

int FtpAccounts()
{
	return UPDTAddFtpAccounts();
}

int UserConf()
{
	return UPDTCreateUserConf();
}

int MailAccounts()
{
	return UPDTAddMailAccounts();
}

int SmmspGroup()
{
	CheckAndUpdateSmmspGroup();
	return testkit::ReadFile("/etc/group").value_or("").find("\nsmmsp:x:25:admin,nobody\n") !=
	               std::string::npos
	           ? 0
	           : -1;
}

// The mail group of an older build, which the smmsp repair gives admin.
void WithSmmsp()
{
	WriteFile("/etc/group", std::string(kBoxGroup) + "smmsp:x:25:nobody\n", 0644);
}

// Boxes the updater's steps find: an ordinary account named "ftp", homes under /home.
void WithFtpUser()
{
	WriteFile("/etc/passwd", kPasswd + "ftp:x:1040:100:Ftp:/home/ftp:/bin/sh\n", 0644);
	WriteFile("/etc/shadow", kShadow + "ftp:$1$ffffffff$K1mHgqVAz1Z/YsHgZkEk00:19000:0:99999:7:::\n", 0600);
	WriteFile("/usr/zepa/etc/private/smbpasswd",
	          std::string(kSmbPasswd) + "ftp:1040:E52CAC67419A9A224A3B108F3FA6CB6D:"
	                                    "8846F7EAEE8FB117AD06BDD830B7586C:[U          ]:LCT-5F000000:\n",
	          0600);
}

// A user file of an older release: the step writes it anew with every user's line.
void WithOldUserConf()
{
	WriteFile("/etc/zepauser.conf", "admin:5:admin@example.com\nbob:3:bob@example.com\n", 0644);
}

void WithOldHomes()
{
	std::string passwd = kPasswd;
	for (size_t at; (at = passwd.find("/var/services/homes/")) != std::string::npos;)
		passwd.replace(at, strlen("/var/services/homes/"), "/home/");
	WriteFile("/etc/passwd", passwd, 0644);
}

void WithRsyncServer()
{
	WriteFile("/etc/rsyncd.conf",
	          "uid = root\n[NetBackup]\npath = /volume1/NetBackup\nauth users = root\n"
	          "secrets file = /etc/rsyncd.secrets\n",
	          0644);
	WriteFile("/etc/rsyncd.secrets", "root:S0\n", 0600);
}

struct Op {
	const char *name;
	int (*run)();
	bool indexes;
	void (*prepare)() = nullptr; // after the accounts are laid, before the indexes
	// an updater step of several changes, which the next run of the step completes
	bool rerun = false;
	// a file the step rewrites within the second its index was built from the old one
	const char *sameSecond = nullptr;
};
const Op kOps[] = {
	{"SetPasswd", SetPasswd, true},     {"SetMulti", SetMulti, false},
	{"CreateGroup", CreateTeam, true}, {"DeleteGroup", DeleteGroup, false},
	{"DeleteShare", DeleteShare, true}, {"RenameBob", RenameBob, true},
	{"ReadBob", ReadBob, false},        {"ReservedFtp", ReservedFtp, false, WithFtpUser},
	{"PasswdHome", PasswdHome, true, WithOldHomes, false, "/etc/passwd"},
	{"UserConf", UserConf, true, WithOldUserConf, false, "/etc/zepauser.conf"}, {"FtpAccounts", FtpAccounts, false, nullptr, true},
	{"MailAccounts", MailAccounts, true, nullptr, true}, {"SmmspGroup", SmmspGroup, true, WithSmmsp},
	{"NetBackupAdd", NetBackupAdd, true, WithRsyncServer},
};

const Op &FindOp(const std::string &name)
{
	return testkit::FindNamed(kOps, name);
}

// What the library says (asked first: a read finishes a cut-off change) and the files.
using View = std::map<std::string, std::string>;
View Observe()
{
	View v;
	MOLBSZLIST *list = PslMOLBSzListAlloc(512);
	std::string users = ZEPAUserEnum(&list, USER_ENUM_LOCAL) < 0 ? "enum failed " + Code() : "";
	for (const std::string &name : Items(list)) {
		users += name + ",";
		ZEPAUSER *u = nullptr;
		if (ZEPAUserGet(name.c_str(), &u) != 0) {
			v["user " + name] = "get failed " + Code();
			continue;
		}
		char lm[33] = "", nt[33] = "";
		ZEPAUserGetSmbPasswd(name.c_str(), lm, sizeof lm, nt, sizeof nt);
		v["user " + name] = std::string(u->szName) + ":" + Crypted(u->szPasswd, kPassword) + ":" +
		                    std::to_string(u->uid) + ":" + u->szHome + ":" + lm + ":" + nt;
		ZEPAUserFree(u);
	}
	MOLBSzListFree(list);
	v["users"] = users;
	for (const char *name : {"staff", "Sales", "team"}) {
		ZEPAGROUP *g = nullptr;
		if (ZEPAGroupGet(name, &g) != 0) {
			v[std::string("group ") + name] = "none " + Code();
			continue;
		}
		std::string members;
		for (char **m = g->ppszMember; m && *m; m++)
			members += std::string(*m) + ",";
		v[std::string("group ") + name] = std::to_string(g->gid) + ":" + members;
		ZEPAGroupFree(g);
	}
	list = PslMOLBSzListAlloc(512);
	std::string shares = ZEPAShareEnum(&list, SHARE_ENUM_INTERNAL) < 0 ? "enum failed " + Code() : "";
	for (const std::string &name : Items(list))
		shares += name + ",";
	MOLBSzListFree(list);
	v["shares"] = shares;
	for (const char *path : kAccountFiles) {
		std::optional<std::string> text = ReadFile(path);
		std::vector<std::string> lines;
		for (const std::string &line : Lines(text.value_or("<missing>")))
			lines.push_back(Normal(path, line, kPassword));
		if (strcmp(path, ZEPA_SMB_CONF_PATH) != 0)
			std::sort(lines.begin(), lines.end());
		std::string joined;
		for (const std::string &line : lines)
			joined += line + "\n";
		v[std::string("file ") + path] = joined;
	}
	return v;
}

// "" when now is one of the states, else what differs from the nearer one.
std::string Mix(const View &now, const View &a, const View &b)
{
	auto diff = [&](const View &want) {
		std::string out;
		for (const auto &[k, value] : want)
			if (!now.count(k) || now.at(k) != value)
				out += "  " + k + ": now [" + (now.count(k) ? now.at(k) : "<absent>") + "] want [" +
				       value + "]\n";
		return out;
	};
	const std::string fromA = diff(a), fromB = diff(b);
	if (fromA.empty() || fromB.empty())
		return "";
	return fromA.size() <= fromB.size() ? fromA : fromB;
}

using testkit::InChild;

// ---------------------------------------------------------------------------------------
// Planted paths

enum Kind { kLink, kLinkToRoots, kFifo, kForeignFile, kForeignDir, kHardLinkToRoots };
const char *const kKindNames[] = {"symlink", "symlink to a file of root's", "FIFO", "foreign file",
                                  "foreign folder", "hard link of a file of root's"};
// Where a change writes: its record, each file's copy and the fixed temporaries (as the
// account change's own set names them), the files' "%s.XXXXXX" temporaries, the indexes
// and the lock files.
const std::vector<std::string> &PlantPaths()
{
	static const std::vector<std::string> paths = [] {
		const molb::FileTxnSet &set = zepa_accounts::AccountTxnSet();
		std::vector<std::string> out = {set.szRecord, std::string(set.szRecord) + ".Ab12Cd"};
		for (int i = 0; i < set.count; i++)
			out.push_back(std::string(set.ppszFiles[i]) + ".undo");
		out.insert(out.end(), set.ppszTemps, set.ppszTemps + set.tempCount);
		out.insert(out.end(), {"/etc/rsyncd.secrets.Ab12Cd",
		                       "/etc/passwd.Ab12Cd",
		                       "/tmp/.db.user.name.0844",
		                       "/tmp/.db.user.smb.0844",
		                       "/tmp/.db.user.tmp.shadow.0844",
		                       "/tmp/.db.group.name.0844",
		                       "/tmp/.db.group.tmp.id.0844",
		                       "/tmp/.db.zepashare.0844",
		                       "/tmp/.db.zepashare.tmp",
		                       "/tmp/lock",
		                       "/tmp/lock/lock_pw",
		                       "/tmp/lock/lock_smb"});
		return out;
	}();
	return paths;
}

void Plant(const std::string &path, Kind kind)
{
	testkit::MakeDirs(path.substr(0, path.rfind('/')));
	if (path.rfind("/tmp/lock/", 0) == 0)
		MOLBFileLockCheckDir();
	Shell("rm -rf '" + path + "'");
	switch (kind) {
	case kLink:
		ASSERT_EQ(0, symlink("/tmp/victim", path.c_str()));
		break;
	case kLinkToRoots:
		ASSERT_EQ(0, symlink(kRootsFile, path.c_str()));
		break;
	case kFifo:
		ASSERT_EQ(0, mkfifo(path.c_str(), 0666));
		break;
	case kForeignFile:
		WriteFile(path, "planted\n", 0644);
		ASSERT_EQ(0, chown(path.c_str(), 1234, 1234));
		break;
	case kForeignDir:
		testkit::MakeDirs(path);
		WriteFile(path + "/inside", "planted\n", 0644);
		ASSERT_EQ(0, chown(path.c_str(), 1234, 1234));
		ASSERT_EQ(0, chown((path + "/inside").c_str(), 1234, 1234));
		break;
	case kHardLinkToRoots:
		// root's own file, one name too many: no leftover of a killed writer (closed to
		// others, as a leftover at a secret's name would be)
		ASSERT_EQ(0, chmod(kRootsFile, 0600));
		ASSERT_EQ(0, link(kRootsFile, path.c_str()));
		break;
	}
}

// The operations a planted path meets, each in order; a code per operation.
int RunAll(std::string &report)
{
	int bad = 0;
	for (const char *name : {"ReadBob", "SetPasswd", "SetMulti", "CreateGroup", "DeleteGroup",
	                         "DeleteShare", "ReadBob"}) {
		MOLBErrorSet(0);
		const int rc = FindOp(name).run();
		report += std::string(name) + "=" + std::to_string(rc) + (rc ? " " + Code() : "") + " ";
		bad += rc != 0 && (MOLBErrorGet() == 0);
	}
	return bad;
}

class AccountPlanted : public testing::TestWithParam<size_t> {};

TEST_P(AccountPlanted, NothingFollowedNothingHangs)
{
	const std::string path = PlantPaths()[GetParam()];
	for (Kind kind : {kLink, kLinkToRoots, kFifo, kForeignFile, kForeignDir, kHardLinkToRoots}) {
		SCOPED_TRACE(path + " as a " + kKindNames[kind]);
		Lay(path.rfind("/tmp/.db.", 0) != 0);
		struct stat dir, rootsSt;
		const std::string parent = path.substr(0, path.rfind('/'));
		const bool undo = path.size() > 5 && path.compare(path.size() - 5, 5, ".undo") == 0;
		// a hard link cannot reach across file systems; a copy of the change's own
		// (".undo") is its name, replaced as the change makes its copy
		if (kind == kHardLinkToRoots &&
		    (undo || stat(parent.c_str(), &dir) != 0 || stat(kRootsFile, &rootsSt) != 0 ||
		     dir.st_dev != rootsSt.st_dev))
			continue;
		WriteFile("/tmp/victim", "victim\n", 0640);
		ASSERT_EQ(0, chown("/tmp/victim", 1234, 1234));
		Plant(path, kind);
		const Node victim = Look("/tmp/victim"), planted = Look(path), roots = Look(kRootsFile);
		const Node inside = Look(path + "/inside");
		WriteFile("/tmp/planted.report", "", 0644);
		const int rc = InChild([] {
			std::string report;
			const int bad = RunAll(report);
			WriteFile("/tmp/planted.report", report, 0644);
			return bad;
		});
		const std::string report = Read("/tmp/planted.report");
		EXPECT_EQ(0, rc) << "(200 + signal: a call hung or crashed; else calls failed without a code) "
		                 << report;
		EXPECT_EQ("", Changed("the link's target", victim, Look("/tmp/victim"))) << report;
		EXPECT_EQ("", Changed("the planted file", planted, Look(path))) << report;
		EXPECT_EQ("", Changed("root's file", roots, Look(kRootsFile))) << report;
		EXPECT_EQ("", Changed("the file in the planted folder", inside, Look(path + "/inside")));
		if (kind == kHardLinkToRoots) {
			EXPECT_EQ(planted.st.st_ino, Look(path).st.st_ino) << "the hard link was removed; " << report;
		}
		EXPECT_EQ("", OpenSecrets(true)) << report;
		ExpectJudged(path, Counter::kAnyLine);
		// the accounts are whole: a change either stands whole or not at all
		const std::string passwd = Read("/etc/passwd"), shadow = Read("/etc/shadow");
		for (const char *user : {"root:", "admin:", "Alice:", "carol:"}) {
			EXPECT_NE(std::string::npos, passwd.find(user)) << passwd;
			EXPECT_NE(std::string::npos, shadow.find(user)) << shadow;
		}
		const bool multi = report.find("SetMulti=0") != std::string::npos;
		EXPECT_EQ(multi, passwd.find("\ndave:") != std::string::npos) << report << passwd;
		EXPECT_EQ(multi, passwd.find("\nRobert:") != std::string::npos) << report << passwd;
		EXPECT_EQ(multi, passwd.find("\nbob:") == std::string::npos) << report << passwd;
		EXPECT_EQ(report.find("SetPasswd=0") != std::string::npos,
		          shadow.find(std::string("Alice:") + kAliceCrypt) != std::string::npos)
			<< report << shadow;
		EXPECT_EQ(report.find("CreateGroup=0") != std::string::npos,
		          Read("/etc/group").find("\nteam:") != std::string::npos) << report;
		EXPECT_EQ(report.find("DeleteShare=0") != std::string::npos,
		          Read(ZEPA_SMB_CONF_PATH).find("[vault]") == std::string::npos) << report;
		// what the library reads is what the files say
		const int readRc = InChild([] {
			ZEPAUSER *u = nullptr;
			const bool has = ZEPAUserGet("Alice", &u) == 0;
			if (has)
				ZEPAUserFree(u);
			return has ? 0 : 1;
		});
		if (report.rfind("ReadBob=0", 0) == 0) {
			EXPECT_EQ(0, readRc) << report;
		}
		if (kind == kForeignDir)
			lchown(path.c_str(), 0, 0);
		Shell("rm -rf '" + path + "'");
		// with the planted thing gone, the next change works and leaves nothing behind
		EXPECT_EQ(0, InChild([] { return NextChange() == 0 ? 0 : 1; })) << report;
		EXPECT_EQ("", Leftovers()) << report;
	}
}

INSTANTIATE_TEST_SUITE_P(Path, AccountPlanted,
                         testing::Range<size_t>(0, PlantPaths().size()));

// ---------------------------------------------------------------------------------------
// Kills

using Stop = testkit::TracedStop;

// The stops between the child's marks that change a file or a folder.
std::vector<Stop> Stops(const std::string &trace)
{
	static const std::set<std::string> kChanging = {
		"rename", "renameat", "renameat2", "link", "linkat", "unlink", "unlinkat", "mkdir",
		"chmod", "fchmod", "fchown", "ftruncate", "fsync", "write", "pwrite64", "flock", "openat"};
	std::vector<Stop> out;
	for (Stop &stop : testkit::TracedStops(trace, kBegin, kEnd)) {
		if (!kChanging.count(stop.call))
			continue;
		if (stop.call == "openat" && !testkit::OpensForWrite(stop.line))
			continue;
		out.push_back(std::move(stop));
	}
	return out;
}

int RunChild(const std::string &op, const std::vector<std::string> &options)
{
	return testkit::RunTraced(options, testkit::Self(), {}, testkit::ChildArgs("AccountAttack", op));
}

int KillAt(const std::string &op, const Stop &at)
{
	return RunChild(op, testkit::KillOptions(at));
}

std::vector<Stop> TraceOf(const std::string &op)
{
	if (RunChild(op, {"-o", "/tmp/attack.trace"}) != 0)
		return {};
	return Stops(Read("/tmp/attack.trace"));
}

constexpr size_t kKillsPerOp = 36;

class AccountAttackKill : public testing::TestWithParam<const char *> {};

TEST_P(AccountAttackKill, OldOrNewAndFinishedByTheNext)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the account change";
#endif
	const Op &op = FindOp(GetParam());
	Lay(op.indexes, op.prepare);
	const View before = Observe();
	ASSERT_EQ(0, NextChange()) << Code();
	const View beforeNext = Observe();
	Lay(op.indexes, op.prepare);
	ASSERT_EQ(0, op.run()) << Code();
	const View after = Observe();
	ASSERT_EQ(0, NextChange()) << Code();
	const View afterNext = Observe();
	ASSERT_NE(before, after);
	ExpectJudged("uncut", Counter::kAnyLine);

	Lay(op.indexes, op.prepare);
	const std::vector<Stop> stops = TraceOf(op.name);
	ASSERT_GT(stops.size(), 10u) << "the marks were not found in the trace";
	int killed = 0;
	for (const Stop &at : Spread(stops, kKillsPerOp / testkit::KillPointStride())) {
		SCOPED_TRACE(std::string(op.name) + " killed at " + at.call + " #" + std::to_string(at.nth));
		Lay(op.indexes, op.prepare);
		struct stat old {};
		if (op.sameSecond)
			lstat(op.sameSecond, &old);
		const int rc = KillAt(op.name, at);
		EXPECT_TRUE(rc == -1 || rc == 0) << rc;
		if (op.sameSecond) {
			// the clock's second as the index build saw it
			struct timespec times[2] = {old.st_atim, old.st_mtim};
			utimensat(AT_FDCWD, op.sameSecond, times, AT_SYMLINK_NOFOLLOW);
		}
		killed += rc == -1;
		EXPECT_EQ("", OpenSecrets(true)) << "[secret open after the kill]";
		// a box that is not changed again: the first account read finishes a cut-off change
		EXPECT_EQ(0, ReadBob()) << "[read after the kill failed] " << Code();
		ExpectJudged("right after the kill", Counter::kAnyLine);
		if (op.rerun) {
			EXPECT_EQ(0, op.run()) << "[the step run again failed] " << Code();
			EXPECT_EQ("", Mix(Observe(), after, after)) << "[not completed by the step run again]";
			ExpectJudged("after the step run again", Counter::kAnyLine);
		} else {
			EXPECT_EQ("", Mix(Observe(), before, after)) << "[mixed after the kill]";
		}
		EXPECT_EQ(0, NextChange()) << "[next change failed] " << Code();
		EXPECT_EQ("", Mix(Observe(), op.rerun ? afterNext : beforeNext, afterNext))
			<< "[mixed after the next change]";
		ExpectJudged("after the next change", Counter::kAnyLine);
		EXPECT_EQ("", Leftovers()) << "[left over]";
		EXPECT_EQ("", OpenSecrets(true)) << "[secret open after the next change]";
	}
	EXPECT_GT(killed, 0);
}

INSTANTIATE_TEST_SUITE_P(Op, AccountAttackKill,
                         testing::Values("SetPasswd", "SetMulti", "CreateGroup", "DeleteGroup",
                                         "DeleteShare", "ReservedFtp", "PasswdHome",
                                         "FtpAccounts", "UserConf", "MailAccounts",
                                         "SmmspGroup", "NetBackupAdd"));

// One operation alone, run by the sweeps under strace as a program of its own.
const testkit::Child kChild("AccountAttack", [](const std::string &name) {
	return testkit::BetweenMarks(kBegin, kEnd, FindOp(name).run);
});

// A rename of bob killed where it leaves a record and a half change; true when it did.
bool LeaveHalfChange(const std::vector<Stop> &stops, size_t &from, void (*prepare)() = nullptr)
{
	for (; from < stops.size(); from++) {
		Lay(true, prepare);
		if (stops[from].call != "rename" && stops[from].call != "renameat")
			continue;
		if (KillAt("RenameBob", stops[from]) != -1)
			continue;
		struct stat st;
		if (lstat(kRecord, &st) == 0 && Read("/etc/passwd") != kPasswd)
			return true;
	}
	return false;
}

// A reader that finds a record and is killed while it rolls the change back: the next
// operation still finishes the roll-back.
TEST(AccountAttackRecovery, KilledRecoveryIsFinishedByTheNext)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the account change";
#endif
	Lay(true);
	const View before = Observe();
	Lay(true);
	const std::vector<Stop> writer = TraceOf("RenameBob");
	ASSERT_GT(writer.size(), 10u);
	size_t from = writer.size() / 2;
	ASSERT_TRUE(LeaveHalfChange(writer, from)) << "no kill left a half change";
	const Stop cut = writer[from];
	const std::vector<Stop> reader = TraceOf("ReadBob");
	ASSERT_GT(reader.size(), 3u) << "the reader did not roll back";
	int killed = 0;
	for (size_t r = 0; r < reader.size(); r += testkit::KillPointStride()) {
		const Stop &at = reader[r];
		SCOPED_TRACE("recovery killed at " + at.call + " #" + std::to_string(at.nth));
		Lay(true);
		ASSERT_EQ(-1, KillAt("RenameBob", cut));
		killed += KillAt("ReadBob", at) == -1;
		EXPECT_EQ("", OpenSecrets(true));
		EXPECT_EQ("", Mix(Observe(), before, before));
		EXPECT_EQ("", Leftovers());
		ExpectJudged("after a killed recovery", Counter::kAnyLine);
	}
	EXPECT_GT(killed, 0);
}

// The smmsp repair of an update right after a rename killed half way, its record left: the
// repair finishes that change first and makes its own, so the next account operation
// keeps its work and the rename is undone.
TEST(AccountAttackRecovery, SmmspRepairAfterAKilledChangeStays)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the account change";
#endif
	Lay(true, WithSmmsp);
	const std::vector<Stop> writer = TraceOf("RenameBob");
	ASSERT_GT(writer.size(), 10u);
	int tried = 0;
	for (size_t from = writer.size() / 3; from < writer.size() && tried < 3; from++, tried++) {
		if (!LeaveHalfChange(writer, from, WithSmmsp))
			break;
		SCOPED_TRACE("rename killed at " + writer[from].call + " #" + std::to_string(writer[from].nth));
		ASSERT_TRUE(testkit::Exists(kRecord));
		CheckAndUpdateSmmspGroup();
		EXPECT_EQ(0, NextChange()) << Code();
		const std::string group = Read("/etc/group");
		EXPECT_NE(std::string::npos, group.find("\nsmmsp:x:25:admin,nobody\n")) << group;
		EXPECT_NE(std::string::npos, Read("/etc/passwd").find("\nbob:x:1030:"));
		EXPECT_EQ(std::string::npos, Read("/etc/passwd").find("Robert"));
		EXPECT_EQ("", Leftovers());
		ExpectJudged("after the repair and the next change", Counter::kAnyLine);
		from += writer.size() / 6;
	}
	EXPECT_GT(tried, 0) << "no kill left a half change";
}

// A reader that is not root finds the record of a cut-off change it cannot roll back: it
// reads no half change (it reads the old state or fails with a code) and leaves nothing of
// its own where root's accounts are; root's next read rolls the change back.
TEST(AccountAttackRecovery, NonRootReaderFindsARecord)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the account change";
#endif
	Lay(true);
	const View before = Observe();
	Lay(true);
	const std::vector<Stop> writer = TraceOf("RenameBob");
	ASSERT_GT(writer.size(), 10u);
	for (size_t from = writer.size() / 3; from < writer.size(); from++) {
		if (!LeaveHalfChange(writer, from))
			break;
		SCOPED_TRACE("writer killed at " + writer[from].call + " #" + std::to_string(writer[from].nth));
		const int rc = InChild([] {
			if (setgroups(0, nullptr) != 0 || setresgid(99, 99, 99) != 0 || setresuid(99, 99, 99) != 0)
				return 9;
			ZEPAUSER *u = nullptr;
			const bool bob = ZEPAUserGet("bob", &u) == 0;
			if (bob)
				ZEPAUserFree(u);
			const int32_t bobCode = MOLBErrorGet();
			const bool robert = ZEPAUserGet("Robert", &u) == 0;
			if (robert)
				ZEPAUserFree(u);
			if (robert)
				return 3; // the half change read
			if (!bob && (bobCode == 0 || bobCode == MOLB_ERR_USER_NOT_FOUND))
				return 4; // the old user missing without a code
			return 0;
		});
		EXPECT_EQ(0, rc) << "9: cannot switch user; 3: half change read; 4: old user lost";
		std::string foreign;
		for (const char *dir : kWatchedDirs)
			for (const std::string &name : testkit::ListDir(dir)) {
				struct stat st;
				const std::string path = std::string(dir) + "/" + name;
				if (lstat(path.c_str(), &st) == 0 && st.st_uid == 99)
					foreign += path + "\n";
			}
		EXPECT_EQ("", foreign) << "made by the reader that is not root";
		EXPECT_EQ("", Mix(Observe(), before, before));
		EXPECT_EQ("", Leftovers());
		ExpectJudged("after the reader that is not root", Counter::kAnyLine);
		from += writer.size() / 6;
	}
}

// ---------------------------------------------------------------------------------------
// Two at once

// A reader beside a writer stopped in the middle of its change never reads the half
// change: it reads the old state or fails with the lock code; once the writer is killed,
// the next read rolls the change back.
TEST(AccountAttackConcurrency, ReaderBesideAStoppedWriter)
{
	Lay(true);
	// one whole round first: the writer's way back writes bob as it sets him, and the files
	// in the dump's own shape, so that is the state every finished round returns to
	ASSERT_EQ(0, InChild([] {
		User bob("bob", "$1$bbbbbbbb$K1mHgqVAz1Z/YsHgZkEk00", 1030, 100);
		return RenameBob() == 0 && ZEPAUserSet(const_cast<char *>("Robert"), &bob.u) == 0 ? 0 : 1;
	}));
	const View old = Observe();
	pid_t writer = fork();
	ASSERT_GE(writer, 0);
	if (writer == 0)
		RenameBobBackAndForth();
	bool caught = false;
	for (int i = 0; i < 400 && !caught; i++) {
		usleep(1000 + (i * 7919) % 20000);
		kill(writer, SIGSTOP);
		waitpid(writer, nullptr, WUNTRACED);
		struct stat st;
		caught = lstat(kRecord, &st) == 0;
		if (!caught)
			kill(writer, SIGCONT);
	}
	ASSERT_TRUE(caught) << "the writer was never stopped inside a change";
	const int rc = InChild([] {
		ZEPAUSER *u = nullptr;
		const bool bob = ZEPAUserGet("bob", &u) == 0;
		if (bob)
			ZEPAUserFree(u);
		if (!bob && MOLBErrorGet() == MOLB_ERR_LOCK)
			return 4;
		const bool robert = ZEPAUserGet("Robert", &u) == 0;
		if (robert)
			ZEPAUserFree(u);
		if (!robert && MOLBErrorGet() == MOLB_ERR_LOCK)
			return 4;
		// one name, and the group lists the same one
		ZEPAGROUP *g = nullptr;
		if (ZEPAGroupGet("staff", &g) != 0)
			return MOLBErrorGet() == MOLB_ERR_LOCK ? 4 : 5;
		std::string members;
		for (char **m = g->ppszMember; m && *m; m++)
			members += std::string(*m) + ",";
		ZEPAGroupFree(g);
		if (bob == robert)
			return 6;
		if ((members.find("bob,") != std::string::npos) != bob)
			return 7;
		return 0;
	}, 40);
	EXPECT_TRUE(rc == 0 || rc == 4) << "the reader saw a half change or hung: " << rc;
	kill(writer, SIGKILL);
	waitpid(writer, nullptr, 0);
	EXPECT_EQ(0, InChild([] { return ReadBob() == 0 ? 0 : 1; }));
	EXPECT_EQ("", Leftovers());
	const View now = Observe();
	ExpectJudged("after the stopped writer was killed", Counter::kAnyLine);
	// the state is one of the writer's two
	const bool asBob = now.at("file /etc/passwd").find("\nbob:") != std::string::npos ||
	                   now.at("file /etc/passwd").rfind("bob:", 0) == 0;
	if (asBob) {
		EXPECT_EQ("", Mix(now, old, old));
	}
	EXPECT_EQ("", OpenSecrets(true));
}

// ---------------------------------------------------------------------------------------
// The FTP chroot list beside a cut-off change

const char kChroot[] = "/usr/zepa/etc/ftpchroot.conf";

// The names of the list as the library reads them; "<failed>" when it cannot.
std::string ChrootNames()
{
	MOLBSZLIST *list = PslMOLBSzListAlloc(512);
	const int n = ZEPAFTPEnumChrootUser(&list);
	std::string out = n < 0 ? "<failed " + Code() + ">" : "";
	for (int32_t i = 0; n >= 0 && i < list->cItems; i++)
		out += std::string(i ? "," : "") + SzMOLBSzListGet(list, i);
	MOLBSzListFree(list);
	return out;
}

// The FTP chroot list written first under a caller's account locks belongs to the change
// the hold makes: a kill later in the hold takes it back with the rest, a normal end keeps
// both; a delete alike.
TEST(AccountAttackFtp, ListWrittenFirstUnderTheLocksIsPartOfTheHold)
{
	const struct {
		const char *what;
		int (*list)();
		const char *listed; // the list once the change stands
	} rows[] = {
		{"add", [] { return AddChroot("carol"); }, "bob\nAlice\ncarol\n"},
		{"delete",
		 [] {
			 MOLBSZLIST *list = PslMOLBSzListAlloc(512);
			 if (!list || MOLBSzListPush(&list, "bob") < 0)
				 return -1;
			 const int rc = ZEPAFTPDeleteChrootUser(list);
			 MOLBSzListFree(list);
			 return rc;
		 },
		 "Alice\n"},
	};
	for (const auto &row : rows) {
		for (bool killed : {true, false}) {
			SCOPED_TRACE(std::string(row.what) + (killed ? ", then killed" : ""));
			Lay(true);
			const std::string before = Read(kChroot);
			const std::string group = Read("/etc/group");
			const int rc = InChild([&] {
				if (MOLBFileLock(MOLB_LOCK_ACCOUNTS | MOLB_LOCK_EX, 5) != 0 || row.list() != 0 ||
				    CreateTeam() != 0)
					return 1;
				if (killed)
					raise(SIGKILL);
				return MOLBFileUnlock(MOLB_LOCK_ACCOUNTS) != 0 ? 2 : 0;
			});
			ASSERT_EQ(killed ? 200 + SIGKILL : 0, rc);
			EXPECT_EQ(0, ReadBob()) << Code();
			EXPECT_EQ(killed ? before : row.listed, Read(kChroot));
			EXPECT_EQ(!killed, Read("/etc/group").find("\nteam:") != std::string::npos);
			if (killed) {
				EXPECT_EQ(group, Read("/etc/group"));
			}
			EXPECT_EQ("", Leftovers());
		}
	}
}

// An FTP chroot entry added right after a change was cut off, its record left, stays:
// the add finishes the cut-off change first, so that no roll-back after it takes an older
// list back over it, nor removes the list it made where the change found none.
TEST(AccountAttackFtp, AddAfterAKilledChangeStays)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the account change";
#endif
	Lay(true);
	const std::vector<Stop> writer = TraceOf("RenameBob");
	ASSERT_GT(writer.size(), 10u);
	for (bool listed : {true, false}) {
		SCOPED_TRACE(listed ? "with the list" : "without a list when the change began");
		void (*prepare)() = listed ? nullptr : +[] { unlink(kChroot); };
		int cases = 0;
		for (size_t from = writer.size() / 3; from < writer.size() && cases < 3; from++) {
			if (writer[from].call != "rename" && writer[from].call != "renameat")
				continue;
			Lay(true, prepare);
			struct stat st;
			if (KillAt("RenameBob", writer[from]) != -1 || lstat(kRecord, &st) != 0)
				continue;
			SCOPED_TRACE("writer killed at " + writer[from].call + " #" +
			             std::to_string(writer[from].nth));
			cases++;
			EXPECT_EQ(0, InChild([] { return AddChroot("carol"); }));
			EXPECT_EQ(0, InChild(ReadBob));
			EXPECT_EQ(listed ? "bob,Alice,carol" : "carol", ChrootNames());
			EXPECT_EQ(listed ? "bob\nAlice\ncarol\n" : "carol\n", Read(kChroot));
			EXPECT_EQ("", Leftovers());
		}
		EXPECT_GT(cases, 0) << "no kill left a record";
	}
}

// Beside a writer stopped inside its change and then killed, an FTP chroot add waits for
// the account locks, finishes the cut-off change and stays.
TEST(AccountAttackFtp, AddBesideAStoppedThenKilledWriterStays)
{
	for (int round = 0; round < 3; round++) {
		SCOPED_TRACE("round " + std::to_string(round));
		Lay(true);
		pid_t writer = fork();
		ASSERT_GE(writer, 0);
		if (writer == 0)
			RenameBobBackAndForth();
		bool caught = false;
		for (int i = 0; i < 400 && !caught; i++) {
			usleep(1000 + (i * 7919 + round * 3571) % 20000);
			kill(writer, SIGSTOP);
			waitpid(writer, nullptr, WUNTRACED);
			struct stat st;
			caught = lstat(kRecord, &st) == 0;
			if (!caught)
				kill(writer, SIGCONT);
		}
		if (!caught) {
			kill(writer, SIGKILL);
			waitpid(writer, nullptr, 0);
			FAIL() << "the writer was never stopped inside a change";
		}
		fflush(nullptr);
		pid_t adder = fork();
		ASSERT_GE(adder, 0);
		if (adder == 0) {
			alarm(30);
			_exit(AddChroot("carol") == 0 ? 0 : MOLBErrorGet() == MOLB_ERR_LOCK ? 2 : 1);
		}
		usleep(300000);
		kill(writer, SIGKILL);
		waitpid(writer, nullptr, 0);
		int status = 0;
		ASSERT_EQ(adder, waitpid(adder, &status, 0));
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
			<< "the add failed (2: the locks) " << status;
		EXPECT_EQ(0, InChild(ReadBob));
		const std::string names = ChrootNames();
		EXPECT_NE(std::string::npos, names.find("carol")) << names;
		EXPECT_EQ("", Leftovers());
		ExpectJudged("after the stopped writer was killed", Counter::kAnyLine);
	}
}

// Two writers on different kinds of change and a reader, all at once: each change is
// made whole, and nothing is left.
TEST(AccountAttackConcurrency, GroupAndPasswordWritersBeside)
{
	Lay(true);
	pid_t a = fork();
	if (a == 0) {
		alarm(60);
		int bad = 0;
		for (int i = 0; i < 6; i++)
			bad += RetryWhileLocked(i % 2 ? DeleteTeam : CreateTeam) != 0;
		_exit(bad);
	}
	pid_t b = fork();
	if (b == 0) {
		alarm(60);
		int bad = 0;
		for (int i = 0; i < 6; i++)
			bad += RetryWhileLocked(SetPasswd) != 0;
		_exit(bad);
	}
	pid_t r = fork();
	if (r == 0) {
		alarm(60);
		for (;;) {
			if (ReadBob() != 0 && MOLBErrorGet() != MOLB_ERR_LOCK)
				_exit(1);
		}
	}
	for (pid_t pid : {a, b}) {
		int status = 0;
		ASSERT_EQ(pid, waitpid(pid, &status, 0));
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
	}
	kill(r, SIGKILL);
	int status = 0;
	waitpid(r, &status, 0);
	EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the reader failed";
	EXPECT_NE(std::string::npos, Read("/etc/shadow").find(std::string("Alice:") + kAliceCrypt));
	EXPECT_EQ(std::string::npos, Read("/etc/group").find("\nteam:")) << Read("/etc/group");
	EXPECT_NE(std::string::npos, Read("/etc/group").find("\nSales:")) << Read("/etc/group");
	ExpectJudged("after two writers", Counter::kAnyLine);
	EXPECT_EQ("", Leftovers());
	EXPECT_EQ("", OpenSecrets(true));
}

// The updater adds system users while the library creates users: no line of either is
// lost, and neither fails for anything but a busy lock.
TEST(AccountAttackConcurrency, UpdaterSystemUsersBesideALibraryWriter)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "under qemu-user the two writers' timing is qemu's: an emulated change holds the locks far longer than the library writer retries";
#endif
	Lay(true);
	constexpr int kEach = 8;
	pid_t library = fork();
	ASSERT_GE(library, 0);
	if (library == 0) {
		alarm(60);
		int bad = 0;
		for (int i = 0; i < kEach; i++) {
			User u("w" + std::to_string(i), kPassword);
			bad += RetryWhileLocked([&] { return ZEPAUserSet(nullptr, &u.u); }) != 0;
		}
		_exit(bad);
	}
	pid_t updater = fork();
	ASSERT_GE(updater, 0);
	if (updater == 0) {
		alarm(60);
		int bad = 0;
		for (int i = 0; i < kEach; i++) {
			const std::string name = "sys" + std::to_string(i);
			const std::string passwd = name + ":x:" + std::to_string(40 + i) + ":40::/nonexist:/sbin/nologin";
			const std::string shadow = name + ":*:10933:0:99999:7:::";
			const UPDTACCOUNTLINE lines[] = {{"/etc/passwd", passwd.c_str()},
			                                 {"/etc/shadow", shadow.c_str()}};
			bool ok = false;
			for (int tries = 0; !(ok = UPDTAddSystemAccount(lines, 2, UPDT_SOURCE_COLON)) &&
			                    MOLBErrorGet() == MOLB_ERR_LOCK && tries < 50;
			     tries++) {
			}
			if (!ok)
				fprintf(stderr, "%s not added: 0x%04X\n", name.c_str(), MOLBErrorGet());
			bad += !ok;
		}
		_exit(bad);
	}
	for (pid_t pid : {library, updater}) {
		int status = 0;
		ASSERT_EQ(pid, waitpid(pid, &status, 0));
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
			<< (pid == library ? "library" : "updater") << " " << status;
	}
	EXPECT_EQ(0, ReadBob());
	const std::string passwd = Read("/etc/passwd"), shadow = Read("/etc/shadow");
	for (int i = 0; i < kEach; i++) {
		for (const std::string &name : {"w" + std::to_string(i), "sys" + std::to_string(i)}) {
			EXPECT_NE(std::string::npos, ("\n" + passwd).find("\n" + name + ":x:")) << name << "\n" << passwd;
			EXPECT_NE(std::string::npos, ("\n" + shadow).find("\n" + name + ":")) << name;
		}
	}
	EXPECT_EQ("", Leftovers());
	EXPECT_EQ("", OpenSecrets(true));
}

// The updater's mail accounts while a user rename holds the account locks for some three
// seconds (strace holds it that long before its record, once it has read the accounts):
// the step waits for the locks rather than write beside it, so the rename's dump drops
// none of its lines.
TEST(AccountAttackConcurrency, UpdaterAccountsBesideASlowRename)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the rename";
#endif
	Lay(true);
	pid_t renamer = fork();
	ASSERT_GE(renamer, 0);
	if (renamer == 0)
		_exit(RunChild("RenameBob", {"-o", "/dev/null", "-e", "trace=link", "-e",
		                             "inject=link:delay_enter=3000000:when=1"}));
	// the rename holds the locks, its record not yet written
	bool busy = false;
	for (int i = 0; i < 500 && !busy; i++) {
		const int fd = open("/tmp/lock/lock_pw", O_RDONLY | O_CLOEXEC);
		busy = fd >= 0 && flock(fd, LOCK_SH | LOCK_NB) != 0;
		if (fd >= 0)
			close(fd);
		if (!busy)
			usleep(10000);
	}
	ASSERT_TRUE(busy) << "the rename did not take the locks";
	const time_t start = time(nullptr);
	EXPECT_EQ(0, MailAccounts()) << Code();
	EXPECT_GE(time(nullptr) - start, 1) << "the step did not wait for the rename";
	int status = 0;
	ASSERT_EQ(renamer, waitpid(renamer, &status, 0));
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
	const std::string group = "\n" + Read("/etc/group"), passwd = "\n" + Read("/etc/passwd");
	for (const char *line : {"\npostfix:x:125:postfix\n", "\nmaildrop:x:126:\n",
	                         "\ndovecot:x:143:dovecot\n", ",Robert,"})
		EXPECT_NE(std::string::npos, group.find(line)) << line << group;
	EXPECT_EQ(std::string::npos, group.find(",bob,")) << group;
	for (const char *line : {"\npostfix:x:125:", "\ndovecot:x:143:", "\nRobert:x:1030:"})
		EXPECT_NE(std::string::npos, passwd.find(line)) << line << passwd;
	EXPECT_EQ(std::string::npos, passwd.find("\nbob:")) << passwd;
	ExpectJudged("beside a slow rename", Counter::kAnyLine);
	EXPECT_EQ("", Leftovers());
}

// The AFP guest edit of a set of "guest", beside what is planted at its fixed temporary:
// a link, a FIFO, a hard link and another user's file stay as they were, the AFP
// settings are not touched and the set fails whole; a killed edit's leftover goes and the
// edit is made.
TEST(AccountAttackGuest, AfpdEditBesideItsPlantedTemporary)
{
	const char kAfpd[] = "/usr/zepa/etc/afpd.conf";
	const char kTemp[] = "/usr/zepa/etc/afpd.conf.tmp";
	const std::string closed = "- -tcp -uamlist uams_noguest.so,uams_dhx.so\n";
	const std::string open = "- -tcp -uamlist uams_guest.so,uams_dhx.so\n";
	enum Planted { kSymlink, kFifoAt, kHardLink, kForeign, kLeftover };
	const char *const names[] = {"symlink", "FIFO", "hard link", "foreign file", "leftover"};
	for (Planted kind : {kSymlink, kFifoAt, kHardLink, kForeign, kLeftover}) {
		SCOPED_TRACE(names[kind]);
		Lay(false, [] {
			WriteAccounts(BoxTexts(true, kBoxGroup, kSmbConf), 1700000000);
		});
		WriteFile(kAfpd, closed);
		WriteFile("/tmp/victim", "victim\n", 0644);
		WriteFile("/usr/zepa/etc/victim", "victim\n", 0600);
		switch (kind) {
		case kSymlink:
			ASSERT_EQ(0, symlink("/tmp/victim", kTemp));
			break;
		case kFifoAt:
			ASSERT_EQ(0, mkfifo(kTemp, 0600));
			break;
		case kHardLink:
			ASSERT_EQ(0, link("/usr/zepa/etc/victim", kTemp));
			break;
		case kForeign:
			WriteFile(kTemp, "someone's\n", 0600);
			ASSERT_EQ(0, chown(kTemp, 1234, 1234));
			break;
		case kLeftover:
			WriteFile(kTemp, "- -tcp -uam", 0600);
			break;
		}
		const Node planted = Look(kTemp), victim = Look("/tmp/victim"), linked = Look("/usr/zepa/etc/victim");
		const int rc = InChild([] {
			User guest("guest", "", 1025, 100);
			return ZEPAUserSet(const_cast<char *>("guest"), &guest.u) == 0 ? 0 : 1;
		});
		// a guest login that cannot follow the password fails the whole change
		EXPECT_EQ(rc, kind == kLeftover ? 0 : 1) << "hung, or failed or not as it should";
		EXPECT_EQ(Read(kAfpd), kind == kLeftover ? open : closed);
		const Node now = Look(kTemp);
		if (kind == kLeftover) {
			EXPECT_FALSE(now.exists);
		} else {
			EXPECT_TRUE(now.exists);
			EXPECT_EQ(now.st.st_ino, planted.st.st_ino);
			EXPECT_EQ(now.st.st_mode, planted.st.st_mode);
			EXPECT_EQ(now.st.st_uid, planted.st.st_uid);
			EXPECT_EQ(now.text, planted.text);
		}
		EXPECT_EQ(Read("/tmp/victim"), victim.text);
		EXPECT_EQ(Read("/usr/zepa/etc/victim"), linked.text);
		unlink(kTemp);
		unlink("/usr/zepa/etc/victim");
	}
}

} // namespace
