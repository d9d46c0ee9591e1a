// Index handles of users, groups and shares used by a program without the account locks.
// Their dumps killed at every system call leave each handle's change lost whole or made
// whole, in the files and in what the library reads, also once the next writer of those
// files has run. A handle opened before another program's commit never dumps over it: its
// write or its dump is refused with 0x0400, and one opened after the commit works. A
// holder's forked child neither keeps the reservation alive once the holder is killed nor
// writes or dumps through its parent's handle. Something planted at the change record
// during a reservation is never followed.
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "account_fixture.h"
#include "molb_error.h"
#include "testkit.h"
#include "zepa_group.h"
#include "zepa_group_db.h"
#include "zepa_share.h"
#include "zepa_share_db.h"
#include "zepa_user.h"
#include "zepa_user_db.h"

namespace {

using namespace testkit::accounts;

const char kBegin[] = "/zepa-handle-sweep-begins";
const char kEnd[] = "/zepa-handle-sweep-ends";

// The box of the attacks with erin, whom the user handle renames, and fred, whom other
// handles change; neither stands in a group or share list. The indexes built.
void Lay()
{
	LayFolders(kChangeTraces);
	AccountTexts texts = BoxTexts(true, kBoxGroup, std::string(kBoxSmbDocs) + kBoxSmbVault);
	texts.passwd += "erin:x:1032:100:Erin:/var/services/homes/erin:/bin/sh\n";
	texts.shadow += "erin:$1$eeeeeeee$K1mHgqVAz1Z/YsHgZkEk00:19000:0:99999:7:::\n";
	texts.smbPasswd += "erin:1032:E52CAC67419A9A224A3B108F3FA6CB6D:8846F7EAEE8FB117AD06BDD830B7586C:[U          ]:LCT-5F000004:\n";
	texts.passwd += "fred:x:1033:100:Fred:/var/services/homes/fred:/bin/sh\n";
	texts.shadow += "fred:$1$ffffffff$K1mHgqVAz1Z/YsHgZkEk00:19000:0:99999:7:::\n";
	texts.smbPasswd += "fred:1033:E52CAC67419A9A224A3B108F3FA6CB6D:8846F7EAEE8FB117AD06BDD830B7586C:[U          ]:LCT-5F000005:\n";
	WriteAccounts(texts, 1700000000);
	BuildIndexes("bob", "docs", "staff");
}

bool Has(const char *path, const std::string &text)
{
	return Read(path).find(text) != std::string::npos;
}

bool UserStands(const char *name)
{
	ZEPAUSER *u = nullptr;
	const int rc = ZEPAUserGet(name, &u);
	if (u)
		ZEPAUserFree(u);
	return rc == 0;
}

bool GroupStands(const char *name)
{
	ZEPAGROUP *g = nullptr;
	const int rc = ZEPAGroupGet(name, &g);
	if (g)
		ZEPAGroupFree(g);
	return rc == 0;
}

std::string ShareComment(const char *name)
{
	ZEPASHARE *s = nullptr;
	std::string out = ZEPAShareGet(name, &s) == 0 && s->szComment ? s->szComment : "<none>";
	if (s)
		ZEPAShareFree(s);
	return out;
}

// "old" or "new" when the library and every file agree, else what disagrees.
std::string Agreed(std::vector<std::pair<const char *, bool>> facts)
{
	bool all = true, none = true;
	for (const auto &[what, made] : facts) {
		all = all && made;
		none = none && !made;
	}
	if (none)
		return "old";
	if (all)
		return "new";
	std::string out = "mixed:";
	for (const auto &[what, made] : facts)
		out += std::string(" ") + what + (made ? "=new" : "=old");
	return out;
}

// The share the share handle changes, as the library reads it, its comment set.
struct DocsChanged {
	ZEPASHARE *share = nullptr;
	std::string comment = "changed by the handle";
	explicit DocsChanged(ZEPASHAREDB *db)
	{
		if (ZEPAShareDBGet(db, "docs", &share) == 0 && share)
			share->szComment = comment.data();
	}
	~DocsChanged()
	{
		if (share)
			ZEPAShareFree(share);
	}
};

// One kind of index handle: how a caller opens, writes, dumps and closes it, what the
// library and the files say of its write, and the next writer of its files (another
// program's change that dumps that index).
struct Kind {
	const char *name;
	void *(*open)();
	int (*write)(void *);
	int (*dump)(void *);
	void (*close)(void *);
	std::string (*state)();
	int (*next)();
	// the next writer's mark in the files, and whether it reads
	bool (*nextStands)();
};

int AddMedia()
{
	int rc = -1;
	if (ZEPASHAREDB *db = ZEPAShareDBOpen()) {
		ZEPASHARE media{};
		media.szName = const_cast<char *>("media");
		media.szPath = const_cast<char *>("/volume1/media");
		media.szComment = const_cast<char *>("");
		media.szInvalidUsers = const_cast<char *>("");
		media.szWriteList = const_cast<char *>("Alice");
		media.szReadList = const_cast<char *>("");
		media.fType = SHARE_FTYPE_NO_GUEST;
		media.browseable = 1;
		if (ZEPAShareDBSet(db, nullptr, &media) == 0)
			rc = ZEPAShareDBDump(db);
		ZEPAShareDBClose(db);
	}
	return rc;
}

const Kind kKinds[] = {
	{"users", [] { return static_cast<void *>(ZEPAUserDBOpen()); },
	 [](void *db) {
		 UserRecord erika("erika", "$1$eeeeeeee$K1mHgqVAz1Z/YsHgZkEk00", 1032, 100);
		 return ZEPAUserDBSet(static_cast<ZEPAUSERDB *>(db), "ERIN", 4, &erika.u);
	 },
	 [](void *db) { return static_cast<int>(ZEPAUserDBDump(static_cast<ZEPAUSERDB *>(db))); },
	 [](void *db) { ZEPAUserDBClose(static_cast<ZEPAUSERDB *>(db)); },
	 [] {
		 return Agreed({{"read erika", UserStands("erika")},
		                {"no erin read", !UserStands("erin")},
		                {"passwd", Has("/etc/passwd", "\nerika:") && !Has("/etc/passwd", "\nerin:")},
		                {"shadow", Has("/etc/shadow", "\nerika:") && !Has("/etc/shadow", "\nerin:")},
		                {"smbpasswd", Has("/usr/zepa/etc/private/smbpasswd", "\nerika:") &&
		                                  !Has("/usr/zepa/etc/private/smbpasswd", "\nerin:")}});
	 },
	 NextChange, [] { return UserStands("zed") && Has("/etc/passwd", "\nzed:"); }},
	{"groups", [] { return static_cast<void *>(ZEPAGroupDBOpen()); },
	 [](void *db) { return static_cast<int>(ZEPAGroupDBDelete(static_cast<ZEPAGROUPDB *>(db), "SALES", 5)); },
	 [](void *db) { return static_cast<int>(ZEPAGroupDBDump(static_cast<ZEPAGROUPDB *>(db))); },
	 [](void *db) { ZEPAGroupDBClose(static_cast<ZEPAGROUPDB *>(db)); },
	 [] {
		 return Agreed({{"no Sales read", !GroupStands("Sales")},
		                {"group", !Has("/etc/group", "\nSales:")},
		                {"group_desc", !Has("/etc/group_desc", "Sales:")}});
	 },
	 CreateTeam, [] { return GroupStands("team") && Has("/etc/group", "\nteam:"); }},
	{"shares", [] { return static_cast<void *>(ZEPAShareDBOpen()); },
	 [](void *db) {
		 DocsChanged docs(static_cast<ZEPASHAREDB *>(db));
		 return docs.share ? static_cast<int>(ZEPAShareDBSet(static_cast<ZEPASHAREDB *>(db), "docs", docs.share))
		                   : -1;
	 },
	 [](void *db) { return static_cast<int>(ZEPAShareDBDump(static_cast<ZEPASHAREDB *>(db))); },
	 [](void *db) { ZEPAShareDBClose(static_cast<ZEPASHAREDB *>(db)); },
	 [] {
		 return Agreed({{"read", ShareComment("docs") == "changed by the handle"},
		                {"smb.conf", Has(ZEPA_SMB_CONF_PATH, "changed by the handle")}});
	 },
	 AddMedia, [] { return ShareComment("media") != "<none>" && Has(ZEPA_SMB_CONF_PATH, "[media]"); }},
};

const Kind &FindKind(const std::string &name)
{
	return testkit::FindNamed(kKinds, name);
}

// A program without the account locks: the handle opened, written and dumped, between the
// marks.
const testkit::Child kDumper("HandleDump", [](const std::string &kind) {
	const Kind &k = FindKind(kind);
	return testkit::BetweenMarks(kBegin, kEnd, [&] {
		void *db = k.open();
		if (!db)
			return -1;
		const int rc = k.write(db) == 0 && k.dump(db) == 0 ? 0 : -1;
		k.close(db);
		return rc;
	});
});

// The user sweep has some 400 calls, the group and share ones fewer: in shards, each within
// half its time-out in the sanitizer build, which kills at every 3rd call.
constexpr int kShards = 6;

class IndexHandleDumpKill : public testing::TestWithParam<std::tuple<const char *, int>> {};

TEST_P(IndexHandleDumpKill, EachCallLeavesTheChangeLostOrMadeWhole)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the dump";
#endif
	const Kind &kind = FindKind(std::get<0>(GetParam()));
	const int shard = std::get<1>(GetParam());
	Lay();
	ASSERT_EQ("old", kind.state());
	ASSERT_EQ(0, testkit::RunTraced({"-o", "/tmp/handle.trace"}, testkit::Self(), {},
	                                testkit::ChildArgs("HandleDump", kind.name)));
	ASSERT_EQ("new", kind.state());
	const testkit::TracedRun trace = testkit::ReadTrace(Read("/tmp/handle.trace"), kBegin, kEnd);
	unlink("/tmp/handle.trace");
	ASSERT_GT(trace.stops.size(), 50u) << "the marks were not found in the trace";
	int killed = 0, made = 0;
	for (size_t i = shard; i < trace.stops.size(); i += kShards * testkit::KillPointStride()) {
		const testkit::TracedStop &at = trace.stops[i];
		SCOPED_TRACE(std::string(kind.name) + " killed at " + at.call + " #" +
		             std::to_string(at.nth) + " (stop " + std::to_string(i) + " of " +
		             std::to_string(trace.stops.size()) + ")");
		Lay();
		const int rc = testkit::RunTraced(testkit::KillOptions(at), testkit::Self(), {},
		                                  testkit::ChildArgs("HandleDump", kind.name));
		ASSERT_TRUE(rc == -1 || rc == 0) << rc;
		killed += rc == -1;
		const std::string state = kind.state();
		EXPECT_TRUE(state == "old" || state == "new") << "after the kill: " << state;
		made += state == "new";
		EXPECT_EQ(0, kind.next()) << "the next writer: " << Code();
		EXPECT_TRUE(kind.nextStands());
		EXPECT_EQ(state, kind.state()) << "after the next writer";
		EXPECT_EQ("", Leftovers());
		ExpectJudged("after the next writer");
		if (HasFailure())
			break;
	}
	EXPECT_GT(killed, 0) << "no kill point was reached: the trace no longer matches the runs";
	EXPECT_LT(made, killed) << "every kill left the change made";
}

INSTANTIATE_TEST_SUITE_P(Kinds, IndexHandleDumpKill,
                         testing::Combine(testing::Values("users", "groups", "shares"),
                                          testing::Range(0, kShards)),
                         [](const auto &info) {
	                         return std::string(std::get<0>(info.param)) + "_" +
	                                std::to_string(std::get<1>(info.param));
                         });

// Other programs' changes of the files each kind of handle dumps.
int DeleteFred()
{
	int rc = -1;
	if (ZEPAUSERDB *db = ZEPAUserDBOpen()) {
		if (ZEPAUserDBDelete(db, "FRED") == 0)
			rc = ZEPAUserDBDump(db);
		ZEPAUserDBClose(db);
	}
	return rc;
}

int DeleteVault()
{
	int rc = -1;
	if (ZEPASHAREDB *db = ZEPAShareDBOpen()) {
		if (ZEPAShareDBDelete(db, "vault") == 0)
			rc = ZEPAShareDBDump(db);
		ZEPAShareDBClose(db);
	}
	return rc;
}

int DeleteStaff()
{
	int rc = -1;
	if (ZEPAGROUPDB *db = ZEPAGroupDBOpen()) {
		if (ZEPAGroupDBDelete(db, "STAFF", 5) == 0)
			rc = ZEPAGroupDBDump(db);
		ZEPAGroupDBClose(db);
	}
	return rc;
}

// Whether a handle of kind reads something through itself before the other commit.
void ReadThrough(const Kind &kind, void *db)
{
	if (strcmp(kind.name, "users") == 0) {
		ZEPAUSER *u = nullptr;
		EXPECT_EQ(0, ZEPAUserDBGet(static_cast<ZEPAUSERDB *>(db), "ERIN", &u)) << Code();
		free(u);
	} else if (strcmp(kind.name, "shares") == 0) {
		ZEPASHARE *s = nullptr;
		EXPECT_EQ(0, ZEPAShareDBGet(static_cast<ZEPASHAREDB *>(db), "docs", &s)) << Code();
		if (s)
			ZEPAShareFree(s);
	} else {
		EXPECT_EQ(1, ZEPAGroupDBCheckExists(static_cast<ZEPAGROUPDB *>(db), "SALES", 5, nullptr, 0));
	}
}

// A handle opened before another program's create, rename or delete of what it dumps
// (read through or not, written or only dumped) is refused with 0x0400 at its write or its
// dump, nothing of it applied, and the other change stands; a handle opened after that
// commit writes and dumps as ever.
TEST(IndexHandleOlderThanACommit, ItsWriteOrDumpIsRefusedAndTheCommitStands)
{
	const struct {
		const char *kind;
		const char *what;
		int (*other)();
		const char *file;
		const char *mark;  // in the file once the other change is made
		bool markGoes;     // the other change takes the mark out (else puts it in)
	} rows[] = {
		{"users", "zed created", NextChange, "/etc/passwd", "\nzed:", false},
		{"users", "bob renamed Robert", RenameBob, "/etc/passwd", "\nRobert:", false},
		{"users", "fred deleted", DeleteFred, "/etc/passwd", "\nfred:", true},
		{"shares", "media created", AddMedia, ZEPA_SMB_CONF_PATH, "[media]", false},
		{"shares", "bob renamed Robert", RenameBob, ZEPA_SMB_CONF_PATH, "Robert", false},
		{"shares", "vault deleted", DeleteVault, ZEPA_SMB_CONF_PATH, "[vault]", true},
		{"groups", "team created", CreateTeam, "/etc/group", "\nteam:", false},
		{"groups", "staff renamed team", [] { return RenameStaffToTeam({"Alice", "bob"}); },
		 "/etc/group", "\nstaff:", true},
		{"groups", "staff deleted", DeleteStaff, "/etc/group", "\nstaff:", true},
	};
	enum Use { kWrite, kReadThenWrite, kDumpAlone };
	const char *const uses[] = {"written and dumped", "read, then written and dumped",
	                            "dumped without a write"};
	for (const auto &row : rows) {
		for (Use use : {kWrite, kReadThenWrite, kDumpAlone}) {
			const Kind &kind = FindKind(row.kind);
			SCOPED_TRACE(std::string(row.kind) + " handle " + uses[use] + ", " + row.what +
			             " by another program before");
			Lay();
			void *db = kind.open();
			ASSERT_NE(nullptr, db) << Code();
			if (use == kReadThenWrite)
				ReadThrough(kind, db);
			ASSERT_EQ(0, testkit::InChild(row.other)) << "the other program's change failed";
			ASSERT_EQ(row.markGoes, !Has(row.file, row.mark)) << Read(row.file);
			const std::string committed = Read(row.file);
			const int written = use == kDumpAlone ? 0 : kind.write(db);
			std::string code = Code();
			int dumped = -1;
			if (written == 0) {
				dumped = kind.dump(db);
				code = Code();
			}
			kind.close(db);
			EXPECT_TRUE(written == -1 || dumped == -1) << "the handle dumped over the commit";
			EXPECT_EQ("0x0400", code);
			EXPECT_EQ(committed, Read(row.file)) << "the other change did not stand";
			EXPECT_EQ("old", kind.state());
			EXPECT_EQ("", Leftovers());

			// opened after the commit: as ever
			db = kind.open();
			ASSERT_NE(nullptr, db) << Code();
			EXPECT_EQ(0, kind.write(db)) << Code();
			EXPECT_EQ(0, kind.dump(db)) << Code();
			kind.close(db);
			EXPECT_EQ("new", kind.state());
			EXPECT_EQ(row.markGoes, !Has(row.file, row.mark)) << Read(row.file);
			ExpectJudged("after the newer handle's dump");
			EXPECT_EQ("", Leftovers());
		}
	}
}

double Seconds(const struct timespec &from)
{
	struct timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	return double(now.tv_sec - from.tv_sec) + double(now.tv_nsec - from.tv_nsec) / 1e9;
}

// fritz for fred, written through whatever user handle is given.
int RenameFred(ZEPAUSERDB *db)
{
	UserRecord fritz("fritz", "$1$ffffffff$K1mHgqVAz1Z/YsHgZkEk00", 1033, 100);
	return ZEPAUserDBSet(db, "FRED", 4, &fritz.u);
}

// A holder (a program without the account locks) opens the user handle, renames erin
// through it or not, and forks a child that renames fred through the inherited handle and
// dumps it, then sleeps. Beside the holder's reservation the child's write and dump are
// refused with 0x0400 and nothing of them is applied; once the holder is killed another
// program's writes are not refused while the child lives, and the holder's rename is gone.
// Beside a handle its parent never wrote, the child's write and dump are a change of its
// own, and the parent's handle, older than that commit, is refused its write.
TEST(IndexHandleForkedChild, NeitherKeepsTheReservationNorWritesThroughIt)
{
	const struct {
		bool wrote;   // the holder renamed erin before the fork
		bool killed;  // the holder is killed (else it goes on: dumps, or writes and dumps)
	} rows[] = {{true, true}, {true, false}, {false, false}};
	for (const auto &row : rows) {
		const bool wrote = row.wrote, killed = row.killed;
		SCOPED_TRACE(std::string(wrote ? "the holder wrote" : "the holder did not write") +
		             (killed ? ", then was killed" : ", then went on"));
		Lay();
		int up[2], down[2];
		ASSERT_EQ(0, pipe(up));
		ASSERT_EQ(0, pipe(down));
		fflush(nullptr);
		const pid_t holder = fork();
		ASSERT_GE(holder, 0);
		if (holder == 0) {
			alarm(60);
			ZEPAUSERDB *db = ZEPAUserDBOpen();
			UserRecord erika("erika", "$1$eeeeeeee$K1mHgqVAz1Z/YsHgZkEk00", 1032, 100);
			if (!db || (wrote && ZEPAUserDBSet(db, "ERIN", 4, &erika.u) != 0))
				_exit(2);
			int fromKid[2];
			if (pipe(fromKid) != 0)
				_exit(2);
			const pid_t kid = fork();
			if (kid == 0) {
				// 'w' and 'd': the write and the dump were refused with 0x0400; 'W' and 'D':
				// they were made
				char report[3] = "--";
				const int written = RenameFred(db);
				report[0] = written == 0 ? 'W' : MOLBErrorGet() == MOLB_ERR_LOCK ? 'w' : '-';
				const int dumped = ZEPAUserDBDump(db);
				report[1] = dumped == 0 ? 'D' : MOLBErrorGet() == MOLB_ERR_LOCK ? 'd' : '-';
				(void)!write(fromKid[1], report, 2);
				for (;;)
					pause();
			}
			char report[2];
			if (kid < 0 || read(fromKid[0], report, 2) != 2)
				_exit(3);
			const pid_t sent[1] = {kid};
			(void)!write(up[1], report, 2);
			(void)!write(up[1], sent, sizeof sent);
			char c;
			if (read(down[0], &c, 1) != 1)
				_exit(4);
			if (!wrote) {
				// older than the child's commit
				const bool refused = ZEPAUserDBSet(db, "ERIN", 4, &erika.u) == -1 &&
				                     MOLBErrorGet() == MOLB_ERR_LOCK;
				ZEPAUserDBClose(db);
				_exit(refused ? 0 : 5);
			}
			const int rc = ZEPAUserDBDump(db);
			ZEPAUserDBClose(db);
			_exit(rc == 0 ? 0 : 6);
		}
		char report[3] = "";
		pid_t kid = -1;
		ASSERT_EQ(2, read(up[0], report, 2));
		ASSERT_EQ(static_cast<ssize_t>(sizeof kid), read(up[0], &kid, sizeof kid));
		EXPECT_STREQ(wrote ? "wd" : "WD", report)
			<< "w, d: the child's write, dump refused with 0x0400; W, D: made";
		int status = 0;
		if (killed) {
			kill(holder, SIGKILL);
			ASSERT_EQ(holder, waitpid(holder, &status, 0));
			// the child lives on with the holder's descriptors
			ASSERT_EQ(0, kill(kid, 0));
			struct timespec t0;
			clock_gettime(CLOCK_MONOTONIC, &t0);
			EXPECT_EQ(0, NextChange()) << Code();
			EXPECT_LT(Seconds(t0), 4.0) << "the next writer waited for the child";
			ZEPAUSERDB *db = ZEPAUserDBOpen();
			ASSERT_NE(nullptr, db) << Code();
			EXPECT_EQ(0, RenameFred(db)) << Code();
			EXPECT_EQ(0, ZEPAUserDBDump(db)) << Code();
			ZEPAUserDBClose(db);
			EXPECT_TRUE(UserStands("zed"));
		} else {
			const char c = 'd';
			ASSERT_EQ(1, write(down[1], &c, 1));
			ASSERT_EQ(holder, waitpid(holder, &status, 0));
			EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
				<< status << (wrote ? " (6: the dump failed)" : " (5: the write was not refused)");
		}
		kill(kid, SIGKILL);
		waitpid(kid, &status, 0);
		for (int fd : {up[0], up[1], down[0], down[1]})
			close(fd);
		const bool fritz = killed || !wrote;
		EXPECT_EQ(fritz, UserStands("fritz"));
		EXPECT_EQ(!fritz, UserStands("fred"));
		EXPECT_EQ(!fritz, Has("/etc/passwd", "\nfred:"));
		EXPECT_EQ(wrote && !killed ? "new" : "old", FindKind("users").state());
		ExpectJudged("after the holder and its child");
		EXPECT_EQ("", Leftovers());
	}
}

// What stands at the change record is replaced by a link to a file of root's or by a FIFO
// while a handle holds its reservation: the dump follows neither, root's file stays as it
// was, and the handle's change is lost or made whole.
TEST(IndexHandlePlanted, RecordReplacedDuringTheReservationIsNotFollowed)
{
	for (bool fifo : {false, true}) {
		SCOPED_TRACE(fifo ? "a FIFO" : "a link to a file of root's");
		Lay();
		const Node rootsBefore = Look(kRootsFile);
		const Kind &kind = FindKind("users");
		void *db = kind.open();
		ASSERT_NE(nullptr, db) << Code();
		ASSERT_EQ(0, kind.write(db)) << Code();
		const std::string planted = std::string(kRecord) + ".planted";
		if (fifo) {
			ASSERT_EQ(0, mkfifo(planted.c_str(), 0600));
		} else {
			ASSERT_EQ(0, symlink(kRootsFile, planted.c_str()));
		}
		ASSERT_EQ(0, rename(planted.c_str(), kRecord));
		struct timespec t0;
		clock_gettime(CLOCK_MONOTONIC, &t0);
		const int dumped = kind.dump(db);
		EXPECT_LT(Seconds(t0), 8.0) << "the dump hung";
		kind.close(db);
		EXPECT_EQ("", Differs(kRootsFile, rootsBefore, Look(kRootsFile)));
		const std::string state = kind.state();
		EXPECT_EQ(dumped == 0 ? "new" : "old", state);
		// what the test planted, if the library did not take it away
		struct stat st;
		if (lstat(kRecord, &st) == 0 && !S_ISREG(st.st_mode))
			unlink(kRecord);
		EXPECT_EQ(0, NextChange()) << Code();
		EXPECT_EQ(state, kind.state());
		ExpectJudged("after the next writer");
		EXPECT_EQ("", Leftovers());
	}
}

} // namespace

namespace {

// A holder that renamed erin through its handle and forked a child that sleeps; both
// wait to be killed.
struct HolderWithChild {
	pid_t holder = -1, kid = -1;

	bool Start()
	{
		int up[2];
		if (pipe(up) != 0)
			return false;
		fflush(nullptr);
		holder = fork();
		if (holder == 0) {
			alarm(60);
			ZEPAUSERDB *db = ZEPAUserDBOpen();
			UserRecord erika("erika", "$1$eeeeeeee$K1mHgqVAz1Z/YsHgZkEk00", 1032, 100);
			if (!db || ZEPAUserDBSet(db, "ERIN", 4, &erika.u) != 0)
				_exit(2);
			const pid_t child = fork();
			if (child == 0) {
				for (;;)
					pause();
			}
			(void)!write(up[1], &child, sizeof child);
			for (;;)
				pause();
		}
		const bool ok = holder > 0 && read(up[0], &kid, sizeof kid) == static_cast<ssize_t>(sizeof kid);
		close(up[0]);
		close(up[1]);
		return ok;
	}
	void KillHolder()
	{
		if (holder > 0) {
			kill(holder, SIGKILL);
			waitpid(holder, nullptr, 0);
		}
		holder = -1;
	}
	~HolderWithChild()
	{
		KillHolder();
		if (kid > 0)
			kill(kid, SIGKILL);
	}
};

ino_t Inode(const char *path)
{
	struct stat st;
	return lstat(path, &st) == 0 ? st.st_ino : 0;
}

} // namespace

// Beside a holder with a forked child: a handle opened by another program reads a copy,
// whose dump is refused with 0x0400 as its writes are (no file is written without the
// locks); a writer that waits for the reservation goes on as soon as the holder is killed,
// while the child lives.
TEST(IndexHandleForkedChild, WriterWaitingBesideTheHolderGoesOnOnceItIsKilled)
{
	Lay();
	HolderWithChild held;
	ASSERT_TRUE(held.Start());
	const ino_t passwd = Inode("/etc/passwd");
	ZEPAUSERDB *copy = ZEPAUserDBOpen();
	ASSERT_NE(nullptr, copy) << Code();
	EXPECT_EQ(-1, ZEPAUserDBDump(copy));
	EXPECT_EQ("0x0400", Code());
	ZEPAUserDBClose(copy);
	EXPECT_EQ(passwd, Inode("/etc/passwd")) << "the copy's dump replaced the file";

	struct timespec t0;
	clock_gettime(CLOCK_MONOTONIC, &t0);
	fflush(nullptr);
	const pid_t writer = fork();
	ASSERT_GE(writer, 0);
	if (writer == 0) {
		alarm(30);
		_exit(NextChange() == 0 ? 0 : MOLBErrorGet() == MOLB_ERR_LOCK ? 1 : 2);
	}
	usleep(1000 * 1000);
	held.KillHolder();
	int status = 0;
	ASSERT_EQ(writer, waitpid(writer, &status, 0));
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
		<< status << " (1: refused with 0x0400, 2: failed otherwise)";
	EXPECT_LT(Seconds(t0), 4.5) << "the writer waited out the bound";
	ASSERT_EQ(0, kill(held.kid, 0)) << "the child no longer lives";
	EXPECT_EQ("old", FindKind("users").state());
	EXPECT_TRUE(UserStands("zed"));
	ExpectJudged("after the writer");
	EXPECT_EQ("", Leftovers());
}

namespace {

const char kWritten[] = "/tmp/zepa-handle-written";

// A program without the account locks: renames erin through its handle and dumps it (at
// once, or a while after it says it has written), then renames fred through the same handle
// and dumps again. 0 when the second dump went through, 2 when it was refused.
const testkit::Child kTwiceDumper("HandleDumpTwice", [](const std::string &wait) {
	access(kBegin, F_OK);
	ZEPAUSERDB *db = ZEPAUserDBOpen();
	if (!db)
		return 1;
	const Kind &kind = FindKind("users");
	int rc = kind.write(db);
	if (rc == 0 && !wait.empty()) {
		testkit::WriteFile(kWritten, "");
		usleep(500 * 1000);
	}
	if (rc == 0)
		rc = kind.dump(db);
	access(kEnd, F_OK);
	if (rc == 0)
		rc = RenameFred(db) == 0 && ZEPAUserDBDump(db) == 0 ? 0 : 2;
	ZEPAUserDBClose(db);
	return rc;
});

// A handle dumps, and another program's change waiting for the account locks is committed
// the moment the dump lets them go (the holder held back there): the handle has not seen
// that change, and its next write or dump is refused with 0x0400; the change stands.
TEST(IndexHandleOlderThanACommit, ChangeCommittedAsItsDumpEndsIsNotDumpedOver)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the dump";
#endif
	// the flock that lets the last of the account locks go at the end of the first dump
	Lay();
	ASSERT_EQ(0, testkit::RunTraced({"-o", "/tmp/handle-twice.trace"}, testkit::Self(), {},
	                                testkit::ChildArgs("HandleDumpTwice", "")));
	const std::vector<testkit::TracedStop> stops =
		testkit::TracedStops(Read("/tmp/handle-twice.trace"), kBegin, kEnd);
	unlink("/tmp/handle-twice.trace");
	int lastUnlock = 0;
	for (const testkit::TracedStop &stop : stops)
		if (stop.call == "flock" && stop.line.find("LOCK_UN") != std::string::npos)
			lastUnlock = stop.nth;
	ASSERT_GT(lastUnlock, 0) << "no unlock found in the trace";

	Lay();
	unlink(kWritten);
	const std::string inject = "inject=flock:delay_exit=1500000:when=" + std::to_string(lastUnlock);
	const pid_t holder = fork();
	if (holder == 0) {
		_exit(testkit::RunTraced({"-e", "trace=flock", "-e", inject}, testkit::Self(), {},
		                         testkit::ChildArgs("HandleDumpTwice", "wait")));
	}
	ASSERT_GT(holder, 0);
	struct timespec t0;
	clock_gettime(CLOCK_MONOTONIC, &t0);
	struct stat st;
	while (lstat(kWritten, &st) != 0 && Seconds(t0) < 20)
		usleep(10 * 1000);
	// waits beside the holder's reservation, then runs once the dump has ended
	const int other = testkit::InChild(NextChange);
	int status = 0;
	ASSERT_EQ(holder, waitpid(holder, &status, 0));
	unlink(kWritten);
	EXPECT_EQ(0, other) << "the other program's change failed";
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(2, WEXITSTATUS(status)) << "the handle's second write and dump went through";
	EXPECT_TRUE(UserStands("zed") && Has("/etc/passwd", "\nzed:")) << Read("/etc/passwd");
	EXPECT_EQ("new", FindKind("users").state());
	EXPECT_TRUE(UserStands("fred") && !UserStands("fritz"));
	ExpectJudged("after both");
	EXPECT_EQ("", Leftovers());
}

} // namespace

namespace {

const char kForkNow[] = "/tmp/zepa-handle-fork-now";
const char kHolderPid[] = "/tmp/zepa-handle-holder.pid";
const char kKidPid[] = "/tmp/zepa-handle-kid.pid";

// A holder with a second thread that forks a child (which sleeps) once the test asks: the
// main thread renames erin through its handle and dumps it, then waits to be killed
// ("once": dumps and ends, to be traced).
const testkit::Child kThreadedHolder("HolderThreadFork", [](const std::string &mode) -> int {
	testkit::WriteFile(kHolderPid, std::to_string(getpid()));
	std::thread forker([] {
		struct stat st;
		while (lstat(kForkNow, &st) != 0)
			usleep(2000);
		const pid_t kid = fork();
		if (kid == 0) {
			for (;;)
				pause();
		}
		testkit::WriteFile(kKidPid, std::to_string(kid));
	});
	forker.detach();
	access(kBegin, F_OK);
	ZEPAUSERDB *db = ZEPAUserDBOpen();
	const Kind &kind = FindKind("users");
	const int rc = db && kind.write(db) == 0 && kind.dump(db) == 0 ? 0 : 1;
	access(kEnd, F_OK);
	if (mode == "once")
		return rc;
	for (;;)
		pause();
});

pid_t PidIn(const char *path)
{
	const std::string text = Read(path);
	return text.empty() ? -1 : static_cast<pid_t>(atoi(text.c_str()));
}

} // namespace

// Another thread of a holder forks a child while the holder's dump places passwd (the
// account locks held) or ends its change (the record being cleared), and the holder is
// killed there: the child keeps neither the change record nor the locks held, and the
// next writer is not refused while it lives.
TEST(IndexHandleForkedChild, ForkedByAnotherThreadDuringTheDump)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the dump";
#endif
	Lay();
	ASSERT_EQ(0, testkit::RunTraced({"-o", "/tmp/handle-thread.trace"}, testkit::Self(), {},
	                                testkit::ChildArgs("HolderThreadFork", "once")));
	const std::vector<testkit::TracedStop> stops =
		testkit::TracedStops(Read("/tmp/handle-thread.trace"), kBegin, kEnd);
	unlink("/tmp/handle-thread.trace");
	unlink(kHolderPid);
	const struct {
		const char *moment;
		const char *call; // the call's name begins so
		std::string names; // and its line names so
	} rows[] = {
		{"passwd placed", "rename", ", \"/etc/passwd\""},
		{"record cleared", "unlink", std::string(kRecord) + "\""},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.moment);
		testkit::TracedStop at;
		for (const testkit::TracedStop &stop : stops)
			if (stop.call.find(row.call) == 0 && stop.line.find(row.names) != std::string::npos)
				at = stop;
		ASSERT_GT(at.nth, 0) << "the call was not found in the trace";

		Lay();
		fflush(nullptr);
		const pid_t traced = fork();
		if (traced == 0) {
			_exit(testkit::RunTraced({"-e", "trace=" + at.call, "-e",
			                          "inject=" + at.call + ":delay_enter=3000000:when=" + std::to_string(at.nth)},
			                         testkit::Self(), {}, testkit::ChildArgs("HolderThreadFork", "")));
		}
		ASSERT_GT(traced, 0);
		struct timespec t0;
		clock_gettime(CLOCK_MONOTONIC, &t0);
		// the holder held back there (its pid written once it runs, its record placed)
		struct stat st;
		while ((PidIn(kHolderPid) <= 0 || lstat(kRecord, &st) != 0) && Seconds(t0) < 20)
			usleep(5000);
		usleep(500 * 1000);
		testkit::WriteFile(kForkNow, "");
		while (PidIn(kKidPid) <= 0 && Seconds(t0) < 20)
			usleep(5000);
		const pid_t holder = PidIn(kHolderPid), kid = PidIn(kKidPid);
		ASSERT_GT(holder, 0);
		ASSERT_GT(kid, 0);
		kill(holder, SIGKILL);
		waitpid(traced, nullptr, 0);
		unlink(kForkNow);
		unlink(kHolderPid);
		unlink(kKidPid);

		clock_gettime(CLOCK_MONOTONIC, &t0);
		const int next = NextChange();
		const std::string code = Code();
		const double waited = Seconds(t0);
		kill(kid, SIGKILL);
		EXPECT_EQ(0, next) << code << " after " << waited << " s: the child kept the change held";
		const std::string state = FindKind("users").state();
		EXPECT_TRUE(state == "old" || state == "new") << state;
		ExpectJudged("after the next writer");
		EXPECT_EQ("", Leftovers());
	}
}
