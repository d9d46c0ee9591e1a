/*
 * Exercises the read side of the user library: lookups by name and by uid, SMB password texts,
 * walks over local and domain users, account counts, guest support, and the domain users named in
 * share write lists. Each test starts from the account files laid by users::LayAccounts. After
 * most reads, LockIsFree checks that the lock can still be taken, so no path, failing or not,
 * leaves it held. Settings that a process reads only once are checked in forked children, which
 * report through their exit status. The last tests change bob through the database calls and check
 * that every reader sees the result.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "molb_error.h"
#include "molb_file.h"
#include "molb_hash.h"
#include "molb_list.h"
#include "testkit.h"
#include "user_db_probe.h"
#include "user_files.h"
#include "zepa_user.h"

namespace {

namespace users = testkit::users;

class UserOps : public testing::Test {
protected:
	// Every test lays the same accounts afresh, so a file rewritten by one test never leaks into
	// the next.
	void SetUp() override { users::LayAccounts(); }
	// Another process holds "lock_pw" exclusive, as a user change does.
	static testkit::HeldLock *HoldPasswdLock()
	{
		testkit::MakeDirs("/tmp/lock");
		// The caller owns the returned lock and wraps it in a unique_ptr, so it is released when
		// the test ends.
		return new testkit::HeldLock("/tmp/lock/lock_pw", true);
	}
	static bool LockIsFree()
	{
		// The exclusive lock is asked for once and given back at once; false means an earlier call
		// still holds it.
		if (MOLBFileLock(0x10 | MOLB_LOCK_EX, 0) != 0)
			return false;
		MOLBFileUnlock(0x10);
		return true;
	}
	static std::vector<std::string> Names(MOLBSZLIST *list)
	{
		std::vector<std::string> names;
		// Copies the items in list order, so a whole list can be compared with one vector
		// equality.
		for (int i = 0; i < list->cItems; i++)
			names.emplace_back(SzMOLBSzListGet(list, i));
		return names;
	}
};

TEST_F(UserOps, GetByNameInAnyLetterCase)
{
	const struct {
		const char *lookup, *name;
		int uid, type;
	} rows[] = {
		{"alice", "Alice", 1026, 1},
		{"ALICE", "Alice", 1026, 1},
		{"JOS\xC3\x89", "Jos\xC3\xA9", 1031, 1},
		{"dom\\JOE", "DOM\\joe", -1, 2},
	};
	// Lookups in another letter case return the stored spelling; the third row differs from its
	// stored name in bytes beyond ASCII, and the domain row comes back as type 2 with uid -1.
	for (const auto &r : rows) {
		SCOPED_TRACE(r.lookup);
		ZEPAUSER *u = nullptr;
		ASSERT_EQ(ZEPAUserGet(r.lookup, &u), 0) << std::hex << MOLBErrorGet();
		EXPECT_STREQ(u->szName, r.name);
		EXPECT_EQ(u->uid, r.uid);
		EXPECT_EQ(u->type, r.type);
		ZEPAUserFree(u);
	}
	EXPECT_TRUE(LockIsFree());
}

TEST_F(UserOps, MissingUserReleasesTheLock)
{
	const std::string tooLong(600, 'a');
	for (const char *name : {"nosuchuser", "plain", "half", tooLong.c_str()}) {
		SCOPED_TRACE(name);
		ZEPAUSER *u = reinterpret_cast<ZEPAUSER *>(0x1);
		EXPECT_EQ(ZEPAUserGet(name, &u), -1);
		// The missing cases include a name of 600 letters, and each fails with the same 0x1D00.
		EXPECT_EQ(MOLBErrorGet(), 0x1D00);
		EXPECT_EQ(u, reinterpret_cast<ZEPAUSER *>(0x1));
		EXPECT_TRUE(LockIsFree());
	}
	ZEPAUSER *u = nullptr;
	// A null name or a null out-pointer is refused with 0x0D00 and not reported as a missing user.
	EXPECT_EQ(ZEPAUserGet(nullptr, &u), -1);
	EXPECT_EQ(MOLBErrorGet(), 0x0D00);
	EXPECT_EQ(ZEPAUserGet("bob", nullptr), -1);
	EXPECT_EQ(MOLBErrorGet(), 0x0D00);
}

TEST_F(UserOps, ReadWaitsForTheWriterThenGivesUp)
{
	// The lock stays held for the whole test, so the read must give up with 0x0400 and not wait
	// forever.
	std::unique_ptr<testkit::HeldLock> held(HoldPasswdLock());
	ZEPAUSER *u = nullptr;
	EXPECT_EQ(ZEPAUserGet("bob", &u), -1);
	EXPECT_EQ(MOLBErrorGet(), 0x0400);
	char lm[33], nt[33];
	// a bad buffer is refused before the lock is asked for
	EXPECT_EQ(ZEPAUserGetSmbPasswd("bob", lm, 34, nt, 33), -1);
	EXPECT_EQ(MOLBErrorGet(), 0x0D00);
}

TEST_F(UserOps, GetByUid)
{
	const struct {
		int uid;
		const char *name; // nullptr: no such user
	} rows[] = {
		{1026, "Alice"},
		{0, "root"},
		// users sharing a uid: the first record of the index
		{1030, "bob"},
		{65534, "nobody"},
		{4000, nullptr},
		{-1, nullptr},
		// a uid of seven digits cut to six would be another user's key
		{1234567, nullptr},
		{-123456, nullptr},
	};
	// a user whose key is the first six digits of the long uid
	testkit::WriteFile("/etc/passwd", std::string(users::kPasswd) + "six:x:123456:100::/:/bin/sh\n");
	testkit::WriteFile("/etc/shadow", std::string(users::kShadow) + "\nsix:*:1:0:99999:7:::\n");
	for (const auto &r : rows) {
		SCOPED_TRACE(r.uid);
		ZEPAUSER *u = nullptr;
		// Rows without a name must fail with 0x1D00; this covers -1, 4000 and both seven-digit
		// uids.
		if (r.name == nullptr) {
			EXPECT_EQ(ZEPAUserGetByUid(r.uid, &u), -1);
			EXPECT_EQ(MOLBErrorGet(), 0x1D00);
			continue;
		}
		ASSERT_EQ(ZEPAUserGetByUid(r.uid, &u), 0);
		EXPECT_STREQ(u->szName, r.name);
		EXPECT_EQ(u->uid, r.uid);
		ZEPAUserFree(u);
	}
	// A null out-pointer is refused with 0x0D00 even for a uid that exists.
	EXPECT_EQ(ZEPAUserGetByUid(1026, nullptr), -1);
	EXPECT_EQ(MOLBErrorGet(), 0x0D00);
	EXPECT_TRUE(LockIsFree());
}

TEST_F(UserOps, SmbPasswordTexts)
{
	char lm[33], nt[33];
	// The lookup name is in upper case, yet the texts of the stored "Alice" line come back.
	ASSERT_EQ(ZEPAUserGetSmbPasswd("ALICE", lm, sizeof lm, nt, sizeof nt), 0);
	EXPECT_STREQ(lm, "AAD3B435B51404EEAAD3B435B51404EE");
	EXPECT_STREQ(nt, "31D6CFE0D16AE931B73C59D7E0C089C0");
	// a user without an SMB line, and a line of the wrong shape
	EXPECT_EQ(ZEPAUserGetSmbPasswd("carol", lm, sizeof lm, nt, sizeof nt), -1);
	EXPECT_EQ(MOLBErrorGet(), 0x1D00);
	// The line has too few fields, so the reader reports 0x4000 and no password texts.
	testkit::WriteFile("/usr/zepa/etc/private/smbpasswd", "bob:1030:AAA:BBB:[U          ]\n", 0600);
	users::SetMtime("/usr/zepa/etc/private/smbpasswd", 1600000000);
	EXPECT_EQ(ZEPAUserGetSmbPasswd("bob", lm, sizeof lm, nt, sizeof nt), -1);
	EXPECT_EQ(MOLBErrorGet(), 0x4000);
	// Each buffer must be exactly 33 bytes, which holds 32 hex characters and a terminator: 32 and
	// 34 are both refused with 0x0D00, for either buffer.
	for (int lmSize : {32, 34}) {
		EXPECT_EQ(ZEPAUserGetSmbPasswd("bob", lm, lmSize, nt, 33), -1);
		EXPECT_EQ(MOLBErrorGet(), 0x0D00);
		EXPECT_EQ(ZEPAUserGetSmbPasswd("bob", lm, 33, nt, lmSize), -1);
		EXPECT_EQ(MOLBErrorGet(), 0x0D00);
	}
	EXPECT_TRUE(LockIsFree());
}

TEST_F(UserOps, LocalUserList)
{
	const struct {
		const char *guest;
		std::vector<std::pair<std::string, int>> want; // name, uid in index order
	} rows[] = {
		{"yes", {{"admin", 1024}, {"Alice", 1026}, {"bob", 1030}, {"carol", 1030}, {"guest", 1025},
		         {"Jos\xC3\xA9", 1031}, {"minus", -1}, {"nobody", 65534}}},
		{"no", {{"admin", 1024}, {"Alice", 1026}, {"bob", 1030}, {"carol", 1030},
		        {"Jos\xC3\xA9", 1031}, {"minus", -1}, {"nobody", 65534}}},
	};
	// minus, with uid -1, is expected in the list; sys, with uid 100, and the cut line nogid are
	// not, so both are left out.
	testkit::WriteFile("/etc/passwd", std::string(users::kPasswd) +
	                                      "minus:x:-1:100::/:/bin/sh\nsys:x:100:100::/:/bin/sh\n"
	                                      "nogid:x:2000\n");
	for (const auto &r : rows) {
		SCOPED_TRACE(r.guest);
		// The only difference between the two rows is guest, which is listed only when the setting
		// is "yes".
		testkit::WriteFile("/etc.defaults/zepainfo.conf", std::string("guestsupport=\"") + r.guest + "\"\n");
		// the setting is read once per process: each row runs in a child
		pid_t pid = fork();
		if (pid == 0) {
			ZEPALOCALUSERINFO *head = nullptr;
			int n = ZEPALocalUserInfoEnum(&head);
			std::vector<std::pair<std::string, int>> got;
			bool gids = true;
			for (ZEPALOCALUSERINFO *p = head; p; p = p->pNext) {
				got.emplace_back(p->szName, p->uid);
				gids &= p->gid == 100 || p->gid == 65534;
			}
			ZEPALocalUserInfoFree(&head);
			// The child passes only if the count, the names and uids in index order, and every gid
			// (100 or 65534) all match, and Free resets head to nullptr.
			_exit(n == static_cast<int>(r.want.size()) && got == r.want && gids && head == nullptr ? 0 : 1);
		}
		int status = 0;
		waitpid(pid, &status, 0);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
	}
	// Freeing through a null pointer must return without harm.
	ZEPALocalUserInfoFree(nullptr);
}

TEST_F(UserOps, EnumerationByKind)
{
	const struct {
		int kinds;
		std::vector<std::string> want;
	} rows[] = {
		{USER_ENUM_LOCAL, {"admin", "Alice", "bob", "carol", "guest", "Jos\xC3\xA9", "nobody"}},
		// a name imported with a leading '#' is stored, but walks pass over it as meta
		{USER_ENUM_DOMAIN, {"DOM\\a:b", "DOM\\joe", "dom\\Mixed"}},
		{USER_ENUM_LOCAL | USER_ENUM_DOMAIN,
		 {"admin", "Alice", "bob", "carol", "DOM\\a:b", "DOM\\joe", "dom\\Mixed", "guest",
		  "Jos\xC3\xA9", "nobody"}},
	};
	// The walk order ignores letter case: "DOM\\joe" falls between "carol" and "guest" in the
	// mixed row.
	for (const auto &r : rows) {
		SCOPED_TRACE(r.kinds);
		MOLBSZLIST *list = PslMOLBSzListAlloc(512);
		// "before" is pushed first, so the checks show that Enum appends, and counts only what it
		// added.
		ASSERT_EQ(MOLBSzListPush(&list, "before"), 0);
		EXPECT_EQ(ZEPAUserEnum(&list, r.kinds), static_cast<int>(r.want.size()));
		std::vector<std::string> want = r.want;
		want.insert(want.begin(), "before");
		EXPECT_EQ(Names(list), want);
		MOLBSzListFree(list);
		// TotalNum must give the same count as the walk for the same kinds.
		EXPECT_EQ(ZEPAUserTotalNum(r.kinds), static_cast<int>(r.want.size()));
	}
	MOLBSZLIST *list = PslMOLBSzListAlloc(512);
	// A kind of 0 and the unknown bit 0x8 are refused with 0x0D00.
	for (int bad : {0, 0x8}) {
		EXPECT_EQ(ZEPAUserEnum(&list, bad), -1);
		EXPECT_EQ(MOLBErrorGet(), 0x0D00);
	}
	EXPECT_EQ(ZEPAUserTotalNum(USER_ENUM_DOMAIN_USED), -1);
	EXPECT_EQ(MOLBErrorGet(), 0x0D00);
	// None of the refused calls pushed anything into the list.
	EXPECT_EQ(list->cItems, 0);
	MOLBSzListFree(list);
}

TEST_F(UserOps, NoDomainUsersOnAStandAloneBox)
{
	users::LayAccounts(false);
	MOLBSZLIST *list = PslMOLBSzListAlloc(512);
	// After LayAccounts(false), a domain walk gives zero names and no error.
	EXPECT_EQ(ZEPAUserEnum(&list, USER_ENUM_DOMAIN), 0);
	EXPECT_EQ(list->cItems, 0);
	MOLBSzListFree(list);
}

TEST_F(UserOps, RemainingAccounts)
{
	const struct {
		const char *defaults;
		int want;
	} rows[] = {
		{"maxaccounts=\"2048\"\n", 2048 - 10},
		{"maxaccounts=\"5\"\n", 5 - 10},
		{"maxaccounts=\"\"\n", 0},
		{"other=\"1\"\n", 0},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.defaults);
		testkit::WriteFile("/etc.defaults/zepainfo.conf", r.defaults);
		EXPECT_EQ(ZEPAUserGetRemainNum(), r.want);
	}
	unlink("/etc.defaults/zepainfo.conf");
	EXPECT_EQ(ZEPAUserGetRemainNum(), -1);
}

TEST_F(UserOps, GuestSupportIsOnUnlessExactlyNo)
{
	const struct {
		const char *file; // nullptr: no file
		int want;
	} rows[] = {{"guestsupport=\"no\"\n", 0}, {"guestsupport=\"No\"\n", 1},
	            {"guestsupport=\"yes\"\n", 1}, {"", 1}, {nullptr, 1}};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.file ? r.file : "(none)");
		unlink("/etc.defaults/zepainfo.conf");
		if (r.file)
			testkit::WriteFile("/etc.defaults/zepainfo.conf", r.file);
		pid_t pid = fork();
		if (pid == 0) {
			int first = ZEPAUserIsGuestSupported();
			// read once per process
			testkit::WriteFile("/etc.defaults/zepainfo.conf", r.want ? "guestsupport=\"no\"\n" : "");
			_exit(first == r.want && ZEPAUserIsGuestSupported() == r.want ? 0 : 1);
		}
		int status = 0;
		waitpid(pid, &status, 0);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
	}
}

TEST_F(UserOps, DomainUserPushedOnce)
{
	MOLBSZLIST *list = PslMOLBSzListAlloc(512);
	MOLBSZHASH *seen = MOLBSzHashAlloc(512);
	const struct {
		const char *name;
		int want;
	} rows[] = {{"DOM\\joe", 1}, {"bob", 0}, {"DOM\\joe", 0}, {"dom\\JOE", 0}, {"DOM\\ann", 1}};
	// The hash keeps its state across calls: a local name gives 0, a domain name already seen in
	// any letter case gives 0, and only the first spelling is kept.
	for (const auto &r : rows)
		EXPECT_EQ(UserPushDUserOne(r.name, &list, &seen), r.want) << r.name;
	EXPECT_EQ(Names(list), (std::vector<std::string>{"DOM\\joe", "DOM\\ann"}));
	EXPECT_EQ(UserPushDUserOne(nullptr, &list, &seen), -1);
	EXPECT_EQ(MOLBErrorGet(), 0x0D00);
	MOLBSzListFree(list);
	MOLBSzHashFree(seen);
}

// smb.conf of a domain member with the given share sections after [global].
std::string DomainConf(const std::string &shares)
{
	return users::SmbConf("domain") + shares;
}

void LayShares(const std::string &shares, time_t mtime = 1700000000)
{
	testkit::WriteFile("/usr/zepa/etc/smb.conf", DomainConf(shares), 0644);
	users::SetMtime("/usr/zepa/etc/smb.conf", mtime);
	// team holds domain members in another letter case and an unknown DOM\ghost, so the share
	// tests can check that group members are matched with the stored users.
	testkit::WriteFile("/etc/group",
	                   "users:x:100:\nteam:x:65537:Alice,dom\\JOE,DOM\\ghost,bob\n"
	                   "mixed:x:65538:dom\\mixed\n");
	testkit::WriteFile("/etc/group_desc", "");
	users::SetMtime("/etc/group", 1700000000);
	users::SetMtime("/etc/group_desc", 1700000000);
}

TEST_F(UserOps, DomainUsersNamedInWriteLists)
{
	const struct {
		const char *what;
		const char *shares;
		std::vector<std::string> want;
	} rows[] = {
		{"no shares", "", {}},
		{"local users and other lists take no part",
		 "[a]\n\tpath=/volume1/a\n\twrite list=bob,Alice\n\tread list=DOM\\joe\n"
		 "\tinvalid users=dom\\Mixed\n",
		 {}},
		// the share index keeps the stored names of existing users only
		{"once in any letter case, across shares",
		 "[a]\n\tpath=/volume1/a\n\twrite list=dom\\JOE,bob,DOM\\joe\n"
		 "[b]\n\tpath=/volume1/b\n\twrite list=DOM\\Joe,DOM\\stranger\n",
		 {"DOM\\joe"}},
		{"through a group's members",
		 "[a]\n\tpath=/volume1/a\n\twrite list=@team,@mixed,dom\\MIXED\n",
		 {"DOM\\joe", "dom\\Mixed"}},
		{"a domain group not known here",
		 "[a]\n\tpath=/volume1/a\n\twrite list=@DOM\\Sales,dom\\Mixed\n",
		 {"dom\\Mixed"}},
		{"the group of all domain users, in any letter case",
		 "[a]\n\tpath=/volume1/a\n\twrite list=dom\\joe,@DOM\\Domain Users,DOM\\late\n"
		 "[b]\n\tpath=/volume1/b\n\twrite list=DOM\\later\n",
		 {"DOM\\joe", "DOM\\a:b", "dom\\Mixed"}},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.what);
		LayShares(r.shares);
		// Removing the share index makes each row's result come from that row's smb.conf.
		unlink("/tmp/.db.zepashare.0844");
		MOLBSZLIST *list = PslMOLBSzListAlloc(512);
		ASSERT_EQ(MOLBSzListPush(&list, "before"), 0);
		EXPECT_EQ(ZEPAUserPushDUserUsed(&list), static_cast<int>(r.want.size()))
			<< std::hex << MOLBErrorGet();
		std::vector<std::string> want = r.want;
		want.insert(want.begin(), "before");
		EXPECT_EQ(Names(list), want);
		MOLBSzListFree(list);
		EXPECT_TRUE(LockIsFree());
	}
}

TEST_F(UserOps, EnumerationPutsUsedDomainUsersFirst)
{
	// @team names dom\JOE and DOM\ghost, yet only the stored DOM\joe is reported, and only once.
	LayShares("[a]\n\tpath=/volume1/a\n\twrite list=DOM\\joe,@team\n");
	const struct {
		int kinds;
		std::vector<std::string> want;
	} rows[] = {
		{USER_ENUM_DOMAIN_USED, {"DOM\\joe"}},
		// no removal of repeats between the used names and the walk
		{USER_ENUM_DOMAIN_USED | USER_ENUM_DOMAIN, {"DOM\\joe", "DOM\\a:b", "DOM\\joe", "dom\\Mixed"}},
		{USER_ENUM_DOMAIN_USED | USER_ENUM_LOCAL,
		 {"DOM\\joe", "admin", "Alice", "bob", "carol", "guest", "Jos\xC3\xA9", "nobody"}},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.kinds);
		MOLBSZLIST *list = PslMOLBSzListAlloc(512);
		EXPECT_EQ(ZEPAUserEnum(&list, r.kinds), static_cast<int>(r.want.size()));
		EXPECT_EQ(Names(list), r.want);
		MOLBSzListFree(list);
		EXPECT_TRUE(LockIsFree());
	}
}

TEST_F(UserOps, UsedDomainUsersFollowSmbConf)
{
	LayShares("[a]\n\tpath=/volume1/a\n\twrite list=DOM\\joe,dom\\Mixed\n");
	MOLBSZLIST *list = PslMOLBSzListAlloc(512);
	// This first read builds the share index that the rows below must bring up to date.
	ASSERT_EQ(ZEPAUserPushDUserUsed(&list), 2);
	const struct {
		const char *what;
		void (*change)();
		std::vector<std::string> want;
	} rows[] = {
		{"a user taken out of the list by hand", [] {
			 testkit::WriteFile("/usr/zepa/etc/smb.conf",
			                    DomainConf("[a]\n\tpath=/volume1/a\n\twrite list=dom\\Mixed\n"));
			 // Each change moves the smb.conf mtime on by 100 seconds, so every row gives the file
			 // a new time.
			 users::SetMtime("/usr/zepa/etc/smb.conf", 1700000100);
		 }, {"dom\\Mixed"}},
		{"the last one gone, the index removed", [] {
			 testkit::WriteFile("/usr/zepa/etc/smb.conf", DomainConf("[a]\n\tpath=/volume1/a\n"));
			 users::SetMtime("/usr/zepa/etc/smb.conf", 1700000200);
			 unlink("/tmp/.db.zepashare.0844");
		 }, {}},
		{"a garbage index", [] {
			 testkit::WriteFile("/usr/zepa/etc/smb.conf",
			                    DomainConf("[a]\n\tpath=/volume1/a\n\twrite list=DOM\\joe\n"));
			 users::SetMtime("/usr/zepa/etc/smb.conf", 1700000300);
			 // A share index of 8192 'x' bytes must not break the read; the result still follows
			 // smb.conf.
			 testkit::WriteFile("/tmp/.db.zepashare.0844", std::string(8192, 'x'), 0644);
		 }, {"DOM\\joe"}},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.what);
		r.change();
		// The list is emptied before each row, so it holds only what this call pushed.
		MOLBSzListClear(list);
		EXPECT_EQ(ZEPAUserPushDUserUsed(&list), static_cast<int>(r.want.size()))
			<< std::hex << MOLBErrorGet();
		EXPECT_EQ(Names(list), r.want);
	}
	MOLBSzListFree(list);
}

TEST_F(UserOps, UsedDomainUsersRefusals)
{
	MOLBSZLIST *none = nullptr;
	// Both a null pointer and a pointer to a null list are refused with 0x0D00 by both calls.
	for (MOLBSZLIST **bad : {static_cast<MOLBSZLIST **>(nullptr), &none}) {
		EXPECT_EQ(ZEPAUserPushDUserUsed(bad), -1);
		EXPECT_EQ(MOLBErrorGet(), 0x0D00);
		EXPECT_EQ(ZEPAUserEnum(bad, USER_ENUM_DOMAIN_USED), -1);
		EXPECT_EQ(MOLBErrorGet(), 0x0D00);
	}
	// no smb.conf to build the share index from
	unlink("/usr/zepa/etc/smb.conf");
	unlink("/tmp/.db.zepashare.0844");
	MOLBSZLIST *list = PslMOLBSzListAlloc(512);
	ASSERT_EQ(MOLBSzListPush(&list, "before"), 0);
	EXPECT_EQ(ZEPAUserPushDUserUsed(&list), -1);
	EXPECT_EQ(MOLBErrorGet(), 0x0900);
	// Without smb.conf the combined walk fails as a whole, and "before" stays the list's only
	// item.
	EXPECT_EQ(ZEPAUserEnum(&list, USER_ENUM_DOMAIN_USED | USER_ENUM_DOMAIN), -1);
	EXPECT_EQ(Names(list), std::vector<std::string>{"before"});
	EXPECT_TRUE(LockIsFree());
	MOLBSzListFree(list);
}

TEST_F(UserOps, StaleOrDamagedIndexIsRebuiltBeforeARead)
{
	ZEPAUSER *u = nullptr;
	// This first read builds the index files that the rows below change or damage.
	ASSERT_EQ(ZEPAUserGet("bob", &u), 0);
	ZEPAUserFree(u);
	const struct {
		const char *what;
		void (*change)();
		const char *name; // the user the read must now find
	} rows[] = {
		{"new passwd line", [] {
			 testkit::WriteFile("/etc/passwd", std::string(users::kPasswd) + "eve:x:1040:100::/:/bin/sh\n");
			 testkit::WriteFile("/etc/shadow", std::string(users::kShadow) + "\neve:*:1:0:99999:7:::\n");
			 users::SetMtime("/etc/passwd", 1600000000);
		 }, "eve"},
		{"garbage shadow index", [] {
			 testkit::WriteFile("/tmp/.db.user.shadow.0844", std::string(8192, 'x'), 0600);
		 }, "eve"},
		{"empty name index", [] { testkit::WriteFile("/tmp/.db.user.name.0844", "", 0644); }, "eve"},
		{"misc index planted by another user", [] {
			 // The misc index is handed to uid 1000 and gid 1000, so the next read finds it owned
			 // by another user.
			 chown("/tmp/.db.user.misc.0844", 1000, 1000);
		 }, "eve"},
	};
	// The rows run in order on one set of files: eve, added in the first row, must still be found
	// after each later row damages or takes over an index file.
	for (const auto &r : rows) {
		SCOPED_TRACE(r.what);
		r.change();
		ASSERT_EQ(ZEPAUserGet(r.name, &u), 0) << std::hex << MOLBErrorGet();
		EXPECT_STREQ(u->szName, r.name);
		ZEPAUserFree(u);
		EXPECT_TRUE(LockIsFree());
	}
}

} // namespace

namespace {

// Modifies bob's description through the database writes and dumps the files, as a user
// change does, in this process or in another one.
void ChangeBob(const char *gecos)
{
	ZEPAUSERDB *db = nullptr;
	// Opens the database and changes bob there, as a user change does, not by editing the text
	// files.
	ASSERT_GE(ZEPAUserDBOpenFile(&db, "/tmp/.db.user"), 0);
	ZEPAUSER *u = nullptr;
	// "BOB" is looked up in another letter case; the copy keeps every stored field except the
	// description.
	ASSERT_EQ(ZEPAUserDBGet(db, "BOB", &u), 0);
	ZEPAUSER *changed = nullptr;
	ASSERT_EQ(ZEPAUserAlloc(&changed, u->szName, u->szPasswd, u->uid, u->gid, gecos, u->szHome,
	                        u->szShell, u->expire, u->szMail, u->privilege), 0);
	EXPECT_EQ(ZEPAUserDBSet(db, "BOB", 3, changed), 0);
	// The dump writes the change back to the files that a later ZEPAUserGet reads.
	EXPECT_EQ(ZEPAUserDBDump(db), 0);
	ZEPAUserDBClose(db);
	free(u);
	free(changed);
}

std::string BobGecos()
{
	ZEPAUSER *u = nullptr;
	if (ZEPAUserGet("bob", &u) != 0)
		return "<failed>";
	std::string gecos = u->szGecos;
	ZEPAUserFree(u);
	return gecos;
}

TEST(UserReads, KeptIndexFilesFollowEveryChange)
{
	users::LayAccounts();
	ASSERT_EQ(BobGecos(), "Bob");
	// a writer in another process
	pid_t pid = fork();
	if (pid == 0) {
		ChangeBob("Robert");
		// A child's gtest failures do not reach the parent, so they are carried out in the exit
		// status.
		_exit(testing::Test::HasFailure() ? 1 : 0);
	}
	int status = 0;
	waitpid(pid, &status, 0);
	ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
	EXPECT_EQ(BobGecos(), "Robert");
	// a writer in this one
	ChangeBob("Bobby");
	EXPECT_EQ(BobGecos(), "Bobby");
	// a text file edited by hand, then the index rebuilt by another reader
	testkit::WriteFile("/etc/passwd", std::string(users::kPasswd).replace(
	                                      std::string(users::kPasswd).find(":Bob:"), 5, ":Rob:"));
	users::SetMtime("/etc/passwd", 1600000000);
	pid = fork();
	if (pid == 0)
		_exit(BobGecos() == "Rob" ? 0 : 1);
	waitpid(pid, &status, 0);
	ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
	EXPECT_EQ(BobGecos(), "Rob");
}

} // namespace
