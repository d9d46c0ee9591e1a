/*
 * Tests the user index set that ZEPAUserDBOpenFile builds from the text account files (passwd,
 * shadow, the misc file /etc/zepauser.conf, smbpasswd and the domain list) and that
 * ZEPAUserDBCheckAndRebuild keeps in step with them. The build cases lay the accounts through
 * users::LayAccounts, open a Set and read users back, either through ZEPAUserDBGet or raw through
 * users::Record and users::BdbDump. A failing build must return -1, set the MOLBErrorGet code,
 * leave the handle null and leave no index file. The freshness fixture pins the text files' mtimes
 * and builds the set once; each case then changes a mtime, damages an index file or marks it
 * replaced, and checks the result: 0 for in step, 1 for rebuilt or reopened, -1 for failed.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fault_sim.h"
#include "molb_error.h"
#include "testkit.h"
#include "user_db_probe.h"
#include "user_files.h"
#include "zepa_user_db.h"

namespace {

namespace users = testkit::users;
// Base path of the set: each index file is this plus one of users::kSuffixes, such as ".uid.0844".
const std::string kBase = "/tmp/.db.user";

// Holds one handle and closes it when the scope ends, so an ASSERT that returns early still closes
// it. As these tests use Open, it returns 1 when it built the files, 0 when it opened files
// already there, and -1 with db left null.
struct Set {
	ZEPAUSERDB *db = nullptr;
	~Set() { ZEPAUserDBClose(db); }
	int Open(const std::string &base = kBase) { return ZEPAUserDBOpenFile(&db, base.c_str()); }
};

// One user as ZEPAUserDBGet must return it. lookup is folded by users::UpperKey before the call,
// so "alice" and "Alice" reach the same key. Domain users (type 2) carry -1 for uid, gid and
// expire, and empty strings for the rest.
struct Expected {
	const char *lookup;
	const char *name;
	int uid, gid;
	const char *gecos, *home, *shell, *passwd;
	int expire;
	const char *mail;
	int privilege, type;
};

TEST(UserDbBuild, HandWrittenFilesReadBackThroughTheRecords)
{
	users::LayAccounts();
	Set set;
	ASSERT_EQ(set.Open(), 1);
	// The stored name keeps the file's case while the key is upper case: the lookup "CAROL" finds
	// name "carol". bob and carol share uid 1030.
	const Expected rows[] = {
		{"alice", "Alice", 1026, 100, "Alice: the first; really", "/var/services/homes/Alice", "/bin/sh",
		 "$1$12345678$fHqHDSxgcDE3Q2s4Pnf.U.", 20000, "alice@example.com:home", 7, 1},
		// admin's misc line is not read
		{"Admin", "admin", 1024, 100, "System default user", "/var/services/homes/admin", "/bin/sh",
		 "$1$abcdefgh$J7iF4PLH7/jDMTiFG6hPZ1", 0, "", 31, 1},
		{"bob", "bob", 1030, 100, "Bob", "/var/services/homes/bob", "/bin/sh",
		 "$1$bbbbbbbb$K1mHgqVAz1Z/YsHgZkEk00", 0, "", 0, 1},
		// no misc line
		{"CAROL", "carol", 1030, 100, "Carol", "/var/services/homes/carol", "/bin/sh",
		 "$1$cccccccc$3WbkwQ.4kq2hW7H7nH3c.0", 0, "", 0, 1},
		{"jos\xC3\xA9", "Jos\xC3\xA9", 1031, 100, "", "/var/services/homes/Jos\xC3\xA9", "/bin/sh",
		 "$1$jjjjjjjj$8fhSlxbT4hbr7O0bsv2sM/", 0, "", 0, 1},
		// the last shadow line had no line end
		{"nobody", "nobody", 65534, 65534, "nobody", "/nonexistent", "/usr/sbin/nologin", "*", 0, "", 0, 1},
		{"dom\\joe", "DOM\\joe", -1, -1, "", "", "", "", -1, "", 3, 2},
		{"#dom\\hash", "#DOM\\hash", -1, -1, "", "", "", "", -1, "", 3, 2},
		{"DOM\\A:B", "DOM\\a:b", -1, -1, "", "", "", "", -1, "", 3, 2},
		{"DOM\\MIXED", "dom\\Mixed", -1, -1, "", "", "", "", -1, "", 3, 2},
	};
	for (const Expected &e : rows) {
		SCOPED_TRACE(e.lookup);
		ZEPAUSER *u = nullptr;
		// The record is looked up by its upper-case key, not by the name as the files write it.
		ASSERT_EQ(ZEPAUserDBGet(set.db, users::UpperKey(e.lookup).c_str(), &u), 0);
		EXPECT_STREQ(u->szName, e.name);
		EXPECT_EQ(u->uid, e.uid);
		EXPECT_EQ(u->gid, e.gid);
		EXPECT_STREQ(u->szGecos, e.gecos);
		EXPECT_STREQ(u->szHome, e.home);
		EXPECT_STREQ(u->szShell, e.shell);
		EXPECT_STREQ(u->szPasswd, e.passwd);
		EXPECT_EQ(u->expire, e.expire);
		EXPECT_STREQ(u->szMail, e.mail);
		EXPECT_EQ(u->privilege, e.privilege);
		EXPECT_EQ(u->type, e.type);
		// Each record comes back as one allocation that the caller frees.
		free(u);
	}
	// comments, lines with fewer than three ':', names without a backslash in the domain
	// list and lines without ':' are not indexed
	for (const char *absent : {"# HAND-EDITED", "BROKEN LINE WITHOUT FIELDS", "HALF", "PLAIN",
	                           "DOM\\NOCOLON", "NO COLON AT ALL", "# A COMMENT"}) {
		SCOPED_TRACE(absent);
		// None of these lines may reach the name, SMB or shadow index.
		EXPECT_FALSE(users::Record(set.db->pPWDName, absent));
		EXPECT_FALSE(users::Record(set.db->pPWDSMB, absent));
		EXPECT_FALSE(users::Record(set.db->pPWDShadow, absent));
	}
	// the list's "DOM\a:b:c" is imported as DOM\a:b
	EXPECT_EQ(users::Record(set.db->pPWDName, "DOM\\A:B"), "DOM\\a:b:x:-1:-1:::");
	EXPECT_EQ(users::Record(set.db->pPWDSMB, "BOB"),
	          "bob:1030:E52CAC67419A9A224A3B108F3FA6CB6D:8846F7EAEE8FB117AD06BDD830B7586C:[U          ]:LCT-5F000002:");
	EXPECT_EQ(users::Record(set.db->pPWDZepaser, "ALICE"), "Alice:7:alice@example.com:home");
	// The uid index keys are six-digit zero-padded uids, so uid 0 is "000000" and uid 1030 is
	// "001030"; the value is the upper-case name.
	EXPECT_EQ(users::Record(set.db->pPWDUID, "000000"), "ROOT");
	// 12 is the length of "#CURRENT_UID", which is stored without a terminating NUL.
	EXPECT_EQ(users::MetaInt(set.db->pPWDUID, "#CURRENT_UID", 12), 1031);
	// domain users live in the name file alone
	EXPECT_FALSE(users::Record(set.db->pPWDShadow, "DOM\\JOE"));
}

TEST(UserDbBuild, BerkeleyDbReadsTheSameRecords)
{
	users::LayAccounts();
	{
		Set set;
		ASSERT_EQ(set.Open(), 1);
	}
	// two users sharing a uid keep both records, in the order of the file
	const std::string uid = users::BdbDump(kBase + ".uid.0844");
	// BdbDump ends each key and value with "\00", which shows they are stored with their NUL, and
	// doubles each backslash.
	EXPECT_NE(uid.find("001030\\00\nBOB\\00\n001030\\00\nCAROL\\00\n"), std::string::npos) << uid;
	EXPECT_NE(uid.find("001031\\00\nJOS\\c3\\89\\00\n"), std::string::npos) << uid;
	// The counter is four bytes, low byte first: 0x07 + 0x04 * 256 = 1031, the value MetaInt
	// returned in the test above.
	EXPECT_NE(uid.find("#CURRENT_UID\n\\07\\04\\00\\00\n"), std::string::npos) << uid;
	const std::string name = users::BdbDump(kBase + ".name.0844");
	EXPECT_NE(name.find("DOM\\\\JOE\\00\nDOM\\\\joe:x:-1:-1:::\\00\n"), std::string::npos) << name;
	EXPECT_NE(name.find("GUEST\\00\nguest:x:1025:100:Guest:/nonexist:/bin/false\\00\n"), std::string::npos) << name;
	EXPECT_NE(name.find("#ZEPA@EXPIRE@TIME\n"), std::string::npos) << name;
	const std::string shadow = users::BdbDump(kBase + ".shadow.0844");
	EXPECT_NE(shadow.find("NOBODY\\00\nnobody:*:19000:0:99999:7:::\\00\n"), std::string::npos) << shadow;
	// every file carries its live flag and its stamp
	for (const char *suffix : users::kSuffixes) {
		const std::string dump = users::BdbDump(kBase + suffix);
		// The live flag is four zero bytes, that is 0; ZEPABDbDeprecatedGet returns 1 once a
		// rebuild has replaced the file.
		EXPECT_NE(dump.find("#ZEPA@DEPRECATED\\00\n\\00\\00\\00\\00\n"), std::string::npos) << suffix;
		EXPECT_NE(dump.find("#ZEPA@SYNC@TIME\n"), std::string::npos) << suffix;
	}
}

// The misc file's counter line sets #CURRENT_UID when it can be read and its number is in range;
// otherwise the highest uid key is used, which is nobody's 65534 here.
TEST(UserDbBuild, CounterLineOrHighestUid)
{
	const struct {
		const char *line;
		int32_t counter;
	} rows[] = {
		{"#$_@UID__INDEX@_$1500$\n", 1500},
		{"old #$_@UID__INDEX@_$2000$ after\n", 2000},
		// out of range, or no line at all: the highest uid key of the index
		{"#$_@UID__INDEX@_$5000$\n", 65534},
		{"#$_@UID__INDEX@_$1023$\n", 65534},
		{"", 65534},
		// without its closing '$' the number stays a candidate
		{"#$_@UID__INDEX@_$1500\n", 1500},
		{"#$_@UID__INDEX@_$1500\n#$_@UID__INDEX@_$1600$\n", 1600},
	};
	// Each row rewrites the misc file as that line plus "bob:0:" and deletes the index files, so
	// that Open builds afresh rather than reopening the previous row's set.
	for (const auto &r : rows) {
		SCOPED_TRACE(r.line);
		users::LayAccounts();
		testkit::WriteFile("/etc/zepauser.conf", std::string(r.line) + "bob:0:\n");
		testkit::Shell("rm -f /tmp/.db.user.*");
		Set set;
		ASSERT_EQ(set.Open(), 1);
		EXPECT_EQ(users::MetaInt(set.db->pPWDUID, "#CURRENT_UID", 12), r.counter);
	}
}

// Each row breaks one input after the accounts are laid; the build must fail with that row's code
// and leave neither a handle nor any index file.
TEST(UserDbBuild, AFailedBuildLeavesNoIndexFile)
{
	const struct {
		const char *what;
		void (*lay)();
		int32_t code;
	} rows[] = {
		{"uid not a number", [] { testkit::WriteFile("/etc/passwd", std::string(users::kPasswd) + "eve:x:abc:100::/:/bin/sh\n"); },
		 0x4000},
		{"empty uid", [] { testkit::WriteFile("/etc/passwd", std::string(users::kPasswd) + "eve:x::100::/:/bin/sh\n"); },
		 0x4000},
		{"no passwd", [] { unlink("/etc/passwd"); }, 0x0900},
		{"no shadow", [] { unlink("/etc/shadow"); }, 0x0900},
		{"no misc file", [] { unlink("/etc/zepauser.conf"); }, 0x0900},
		{"no SMB password file", [] { unlink("/usr/zepa/etc/private/smbpasswd"); }, 0x0900},
		{"empty passwd, no counter", [] {
			 testkit::WriteFile("/etc/passwd", "");
			 testkit::WriteFile("/etc/zepauser.conf", "");
		 }, 0xB200},
		// a domain list that exists but cannot be read is no reason to leave users out
		{"domain list unreadable", [] {
			 unlink("/usr/zepa/etc/private/domain_user");
			 mkdir("/usr/zepa/etc/private/domain_user", 0700);
		 }, 0x0A00},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.what);
		users::LayAccounts();
		// -rf is needed because one row leaves a directory in place of the domain list; the list
		// is then written anew before r.lay runs.
		testkit::Shell("rm -rf /tmp/.db.user.* /usr/zepa/etc/private/domain_user");
		testkit::WriteFile("/usr/zepa/etc/private/domain_user", users::kDomainUser);
		r.lay();
		Set set;
		EXPECT_EQ(set.Open(), -1);
		EXPECT_EQ(MOLBErrorGet(), r.code);
		EXPECT_EQ(set.db, nullptr);
		EXPECT_FALSE(users::IndexFilesExist(kBase));
	}
}

// nth runs 1, 4, ... 40, 14 points in all. Either the open fails and leaves no files, or it
// succeeds with a complete set; a partial set passes neither branch.
TEST(UserDbBuild, RunOutOfMemoryMidwayFails)
{
	users::LayAccounts();
	// the first allocations open the set; a later one falls inside the build
	for (int nth = 1; nth <= 40; nth += 3) {
		SCOPED_TRACE(nth);
		testkit::Shell("rm -f /tmp/.db.user.*");
		MOLBFaultSimSet(MOLB_FAULT_ALLOC, nth, ENOMEM, 1);
		Set set;
		const int rc = set.Open();
		// Reset before the checks, so that the test's own lookups are not hit by the simulated
		// fault.
		MOLBFaultSimReset();
		if (rc == -1) {
			EXPECT_FALSE(users::IndexFilesExist(kBase));
			continue;
		}
		// when the build got through, it holds every user
		ASSERT_EQ(rc, 1);
		ZEPAUSER *u = nullptr;
		EXPECT_EQ(ZEPAUserDBGet(set.db, "NOBODY", &u), 0);
		EXPECT_EQ(ZEPAUserDBGet(set.db, "DOM\\JOE", &u), 0);
		free(u);
	}
}

// Only the lower-case security values "domain" and "ads" with SMB on import the list. A member
// without a list gets one event-log call and no stamp, while an empty list is stamped but imports
// nothing.
TEST(UserDbBuild, DomainImportAsTheWorkgroupSettingsSay)
{
	const struct {
		const char *what;
		const char *security;
		bool smbOn;
		const char *list; // nullptr: no list file
		bool imported, stamped, event;
	} rows[] = {
		{"domain member", "domain", true, users::kDomainUser, true, true, false},
		{"ads member", "ads", true, users::kDomainUser, true, true, false},
		{"stand-alone", "user", true, users::kDomainUser, false, false, false},
		{"security in capitals", "DOMAIN", true, users::kDomainUser, false, false, false},
		{"SMB off", "domain", false, users::kDomainUser, false, false, false},
		{"member without a list yet", "domain", true, nullptr, false, false, true},
		{"empty list", "domain", true, "", false, true, false},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.what);
		users::LayAccounts(true, r.smbOn);
		testkit::WriteFile("/usr/zepa/etc/smb.conf", users::SmbConf(r.security));
		// The event-log record is cleared for each row, so its expected text covers this open
		// alone.
		testkit::Shell("rm -f /tmp/.db.user.* /usr/zepa/etc/private/domain_user " +
		               std::string(users::kEventLogCalls));
		if (r.list)
			testkit::WriteFile("/usr/zepa/etc/private/domain_user", r.list, 0600);
		Set set;
		ASSERT_EQ(set.Open(), 1);
		for (const char *name : users::kDomainMembers)
			EXPECT_EQ(users::Record(set.db->pPWDName, users::UpperKey(name)).has_value(), r.imported) << name;
		// ZEPABDbDomainIsNeedToRebuild returns 0 when the name file carries the domain stamp and 1
		// when it does not.
		EXPECT_EQ(ZEPABDbDomainIsNeedToRebuild(set.db->pPWDName), r.stamped ? 0 : 1);
		EXPECT_EQ(testkit::ReadFile(users::kEventLogCalls).value_or(""),
		          r.event ? "sys err 0x1180050A\n" : "");
		// local users are there whatever became of the import
		EXPECT_TRUE(users::Record(set.db->pPWDName, "BOB"));
	}
}

TEST(UserDbBuild, EmptyDomainListIsLogged)
{
	users::LayAccounts();
	// Neither line has a ':', so nothing is imported and the build has to say so in syslog.
	testkit::WriteFile("/usr/zepa/etc/private/domain_user", "no colons\nat all\n", 0600);
	testkit::Syslog log;
	Set set;
	ASSERT_EQ(set.Open(), 1);
	bool logged = false;
	for (const std::string &m : log.Messages())
		logged |= testkit::IsSourceMessage(m, "user_db_domain_build:", " domain user build nothing");
	EXPECT_TRUE(logged);
}

// ---- freshness check and rebuild

class UserDbFreshness : public testing::Test {
protected:
	// The four text files share mtime 1700000000 before the set is built, so any later mtime
	// change shows up as a difference.
	void SetUp() override
	{
		users::LayAccounts();
		for (const char *text : {"/etc/passwd", "/etc/shadow", "/etc/zepauser.conf",
		                         "/usr/zepa/etc/private/smbpasswd"})
			users::SetMtime(text, 1700000000);
		ASSERT_EQ(set_.Open(), 1);
	}
	bool Has(const char *key)
	{
		return users::Record(set_.db->pPWDName, key).has_value();
	}
	Set set_;
};

// An in-step set returns 0 and its name file dumps exactly as it did before the check.
TEST_F(UserDbFreshness, InStepSetIsLeftAlone)
{
	const std::string before = users::BdbDump(kBase + ".name.0844");
	EXPECT_EQ(ZEPAUserDBCheckAndRebuild(&set_.db), 0);
	EXPECT_EQ(users::BdbDump(kBase + ".name.0844"), before);
}

TEST_F(UserDbFreshness, ChangedTextFileRebuildsTheSet)
{
	for (const char *text : {"/etc/passwd", "/etc/shadow", "/etc/zepauser.conf",
	                         "/usr/zepa/etc/private/smbpasswd"}) {
		SCOPED_TRACE(text);
		ZEPAUSERDB *old = nullptr;
		// The set exists already, so this second handle opens it (0) instead of building a new
		// one.
		ASSERT_EQ(ZEPAUserDBOpenFile(&old, kBase.c_str()), 0);
		testkit::WriteFile("/etc/passwd", std::string(users::kPasswd) + "eve:x:1040:100::/:/bin/sh\n");
		// passwd's content changes but its mtime is put back, so only text's mtime, one second
		// older, marks the change; when text is /etc/passwd itself the same holds.
		users::SetMtime("/etc/passwd", 1700000000);
		// one second apart, older or newer, is a change
		users::SetMtime(text, 1699999999);
		EXPECT_EQ(ZEPAUserDBCheckAndRebuild(&set_.db), 1);
		EXPECT_TRUE(Has("EVE"));
		// the files the old handle holds are marked replaced
		EXPECT_EQ(ZEPABDbDeprecatedGet(old->pPWDName), 1);
		EXPECT_EQ(ZEPABDbDeprecatedGet(old->pPWDUID), 1);
		ZEPAUserDBClose(old);
		// The rebuilt set recorded 1699999999, so the check is now in step: it compares against
		// the recorded mtime, not against "newer".
		EXPECT_EQ(ZEPAUserDBCheckAndRebuild(&set_.db), 0);
		users::SetMtime(text, 1700000000);
		testkit::WriteFile("/etc/passwd", users::kPasswd);
		users::SetMtime("/etc/passwd", 1700000000);
		ASSERT_EQ(ZEPAUserDBCheckAndRebuild(&set_.db), 1);
		EXPECT_FALSE(Has("EVE"));
	}
	// No temporary set named ".db.user.tmp..." may remain in /tmp after any of the rebuilds.
	EXPECT_TRUE(testkit::ListDir("/tmp").size() > 0);
	for (const std::string &n : testkit::ListDir("/tmp"))
		EXPECT_EQ(n.find(".db.user.tmp"), std::string::npos) << n;
}

// Each kind of damage must lead to a rebuild (1), after which every file is regular and writable
// by neither group nor others, and the next check is in step again.
TEST_F(UserDbFreshness, DamagedOrForeignIndexFilesAreBuiltAgain)
{
	// the meta records are read through the caller's handle, as another process's handle
	// would see them in its files
	const struct {
		const char *what;
		void (*damage)(ZEPAUSERDB *db);
	} rows[] = {
		{"missing", [](ZEPAUSERDB *) { unlink("/tmp/.db.user.smb.0844"); }},
		{"short", [](ZEPAUSERDB *) { truncate("/tmp/.db.user.misc.0844", 8191); }},
		{"writable by others", [](ZEPAUSERDB *) { chmod("/tmp/.db.user.uid.0844", 0666); }},
		{"a link to another file", [](ZEPAUSERDB *) {
			 testkit::WriteFile("/tmp/elsewhere", "not an index");
			 unlink("/tmp/.db.user.shadow.0844");
			 symlink("/tmp/elsewhere", "/tmp/.db.user.shadow.0844");
		 }},
		{"without its stamp", [](ZEPAUSERDB *db) { ZEPABDbDelete(db->pPWDName, "#ZEPA@SYNC@TIME", 15); }},
		{"without its live flag", [](ZEPAUSERDB *db) { ZEPABDbDelete(db->pPWDSMB, "#ZEPA@DEPRECATED", 17); }},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.what);
		r.damage(set_.db);
		EXPECT_EQ(ZEPAUserDBCheckAndRebuild(&set_.db), 1);
		EXPECT_TRUE(Has("BOB"));
		for (const char *suffix : users::kSuffixes) {
			struct stat st;
			// lstat and not stat, so that a link left in place of a file fails S_ISREG.
			ASSERT_EQ(lstat((kBase + suffix).c_str(), &st), 0) << suffix;
			EXPECT_TRUE(S_ISREG(st.st_mode)) << suffix;
			EXPECT_EQ(st.st_mode & 022, 0u) << suffix;
		}
		EXPECT_EQ(ZEPAUserDBCheckAndRebuild(&set_.db), 0);
	}
	// The rebuild replaced the link rather than writing through it into its target.
	EXPECT_EQ(testkit::ReadFile("/tmp/elsewhere"), "not an index");
}

TEST_F(UserDbFreshness, PasswordIndexesAreReadableByTheirOwnerOnly)
{
	// Only shadow's mtime changes, so the rebuild also runs again on the files that hold password
	// hashes.
	users::SetMtime("/etc/shadow", 1600000000);
	ASSERT_EQ(ZEPAUserDBCheckAndRebuild(&set_.db), 1);
	for (const char *suffix : {".shadow.0844", ".smb.0844"}) {
		struct stat st;
		ASSERT_EQ(stat((kBase + suffix).c_str(), &st), 0);
		EXPECT_EQ(st.st_mode & 077, 0u) << suffix;
	}
}

// The temporaries are built at the rebuild's own temporary path from a passwd holding an extra
// uid-0 user, and passwd is then put back with a different mtime.
TEST_F(UserDbFreshness, LeftoverTemporariesDoNotEnterTheIndex)
{
	// an interrupted rebuild (or someone else) left a set of temporaries with a user the
	// text files do not have
	testkit::WriteFile("/etc/passwd", std::string(users::kPasswd) + "forged:x:0:0::/:/bin/sh\n");
	{
		Set leftover;
		ASSERT_EQ(leftover.Open("/tmp/.db.user.tmp"), 1);
	}
	testkit::WriteFile("/etc/passwd", users::kPasswd);
	users::SetMtime("/etc/passwd", 1600000000);
	EXPECT_EQ(ZEPAUserDBCheckAndRebuild(&set_.db), 1);
	EXPECT_FALSE(Has("FORGED"));
	// uid 0 still maps to ROOT, so the forged user reached the uid index neither.
	EXPECT_EQ(users::Record(set_.db->pPWDUID, "000000"), "ROOT");
	EXPECT_FALSE(users::IndexFilesExist("/tmp/.db.user.tmp"));
}

// Marking one file of the handle replaced is enough for the check to return 1.
TEST_F(UserDbFreshness, ReplacedSetIsReopenedWithoutARebuild)
{
	// another process's rebuild marked the files this handle holds
	ASSERT_EQ(ZEPABDbDeprecatedSet(set_.db->pPWDZepaser, 1), 0);
	struct stat before, after;
	ASSERT_EQ(stat((kBase + ".uid.0844").c_str(), &before), 0);
	EXPECT_EQ(ZEPAUserDBCheckAndRebuild(&set_.db), 1);
	ASSERT_EQ(stat((kBase + ".uid.0844").c_str(), &after), 0);
	// The same inode shows that the handle was reopened on the existing files, not built anew.
	EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(UserDbFreshness, FailedRebuildKeepsTheLiveSet)
{
	// The uid "x" makes the rebuild fail once its mtime differs.
	testkit::WriteFile("/etc/passwd", std::string(users::kPasswd) + "eve:x:x:100::/:/bin/sh\n");
	users::SetMtime("/etc/passwd", 1600000000);
	EXPECT_EQ(ZEPAUserDBCheckAndRebuild(&set_.db), -1);
	EXPECT_TRUE(Has("BOB"));
	EXPECT_FALSE(users::IndexFilesExist("/tmp/.db.user.tmp"));
	Set again;
	// The existing files were left as they were, so a new handle opens them (0) rather than
	// building.
	EXPECT_EQ(again.Open(), 0);
	EXPECT_TRUE(users::Record(again.db->pPWDName, "BOB"));
}

// A missing shadow or SMB password file fails the check with 0x0600 while the handle keeps its
// set.
TEST_F(UserDbFreshness, MissingTextFileFailsTheCheck)
{
	const struct {
		const char *path;
		int32_t code;
	} rows[] = {{"/etc/shadow", 0x0600}, {"/usr/zepa/etc/private/smbpasswd", 0x0600}};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.path);
		const std::string text = testkit::ReadFile(r.path).value_or("");
		unlink(r.path);
		EXPECT_EQ(ZEPAUserDBCheckAndRebuild(&set_.db), -1);
		EXPECT_EQ(MOLBErrorGet(), r.code);
		EXPECT_TRUE(Has("BOB"));
		// The file is restored with its pinned mtime, so the next row starts from an in-step set.
		testkit::WriteFile(r.path, text, 0600);
		users::SetMtime(r.path, 1700000000);
	}
}

} // namespace
