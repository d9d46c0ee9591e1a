/*
 * Checks that the user, group and share index code refuses files that uid 1000 plants at the /tmp
 * paths it uses, and that nothing planted reaches /etc/passwd, /etc/shadow or smbpasswd. Each test
 * first lays the stock accounts with users::LayAccounts. It then puts a forged index set, a
 * directory, a symlink, a FIFO or a hard link at an index or temporary name. Next it runs open,
 * rebuild, check-and-rebuild or dump. Finally it checks the password files' contents and modes.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string.h>
#include <string>

#include <gtest/gtest.h>

#include "molb_error.h"
#include "testkit.h"
#include "user_files.h"
#include "zepa_group_db.h"
#include "zepa_share_db.h"
#include "zepa_user.h"
#include "zepa_user_db.h"

namespace {

namespace users = testkit::users;
// The five suffixes of one user index set; the loops below append them to a base path to reach
// every file of the set.
const char *const kSuffixes[] = {ZEPA_USER_DB_SUFFIX_NAME, ZEPA_USER_DB_SUFFIX_UID,
                                 ZEPA_USER_DB_SUFFIX_SMB, ZEPA_USER_DB_SUFFIX_MISC,
                                 ZEPA_USER_DB_SUFFIX_SHADOW};

// A well-formed index set holding an extra uid-0 account, moved to the live names.
void PlantForgedSet(int variant)
{
	users::LayAccounts();
	// Adding evil with uid 0 for this step alone means the index built at /tmp/forge holds an
	// account that the restored passwd at the next LayAccounts no longer has.
	testkit::WriteFile("/etc/passwd", std::string(users::kPasswd) + "evil:x:0:0::/root:/bin/sh\n", 0644);
	testkit::WriteFile("/etc/shadow", std::string(users::kShadow) + "\nevil::19000:0:99999:7:::\n", 0600);
	ZEPAUSERDB *f = nullptr;
	ASSERT_EQ(ZEPAUserDBOpenFile(&f, "/tmp/forge"), 1);
	ZEPAUserDBClose(f);
	users::LayAccounts();
	for (const char *s : kSuffixes) {
		std::string from = std::string("/tmp/forge") + s, to = std::string("/tmp/.db.user") + s;
		// Any existing live file is removed first, so each rename only moves the forged file into
		// place.
		unlink(to.c_str());
		ASSERT_EQ(rename(from.c_str(), to.c_str()), 0);
		// Variant 0 gives each live file to uid 1000; variant 1 leaves the owner alone but makes
		// the file group-writable at 0664.
		if (variant == 0)
			ASSERT_EQ(chown(to.c_str(), 1000, 1000), 0);
		else
			ASSERT_EQ(chmod(to.c_str(), 0664), 0);
	}
}

class AttackForged : public testing::TestWithParam<int> {};

TEST_P(AttackForged, ForgedIndexNeverReachesPasswd)
{
	PlantForgedSet(GetParam());
	ZEPAUSER *u = nullptr;
	// Lookup must not yield evil, which is only in the forged set; any nonzero return counts.
	EXPECT_NE(ZEPAUserGet("evil", &u), 0);
	free(u);
	ZEPAUSERDB *db = ZEPAUserDBOpen();
	if (db) {
		// Rebuild and dump run on whatever the open returned, so a trusted forged set would get
		// its chance to be written back into the password files checked below.
		ZEPAUserDBCheckAndRebuild(&db);
		ZEPAUserDBDump(db);
		ZEPAUserDBClose(db);
	}
	EXPECT_EQ(testkit::ReadFile("/etc/passwd").value_or("").find("evil"), std::string::npos);
	EXPECT_EQ(testkit::ReadFile("/etc/shadow").value_or("").find("evil"), std::string::npos);
}
// Runs the test once per variant, 0 and 1.
INSTANTIATE_TEST_SUITE_P(Attack, AttackForged, testing::Values(0, 1));

// A user's directory at a rebuild temporary: root's unlink cannot remove it.
TEST(AttackTmpDir, UserRebuildWithDirectoryAtTemporary)
{
	users::LayAccounts();
	// This control rebuild shows the rebuild succeeds before the directory exists, so a later
	// failure comes from the directory.
	ASSERT_EQ(ZEPAUserDBRebuild(), 0) << "control";
	ASSERT_EQ(mkdir("/tmp/.db.user.tmp.name.0844", 0755), 0);
	ASSERT_EQ(chown("/tmp/.db.user.tmp.name.0844", 1000, 1000), 0);
	// Although the directory owned by uid 1000 sits at a temporary name, the rebuild must still
	// return 0.
	EXPECT_EQ(ZEPAUserDBRebuild(), 0) << std::hex << MOLBErrorGet();
	ZEPAUSER *u = nullptr;
	// does a stale live set then lock readers out? (a new user added by hand to passwd)
	testkit::WriteFile("/etc/passwd", std::string(users::kPasswd) + "newbie:x:1040:100::/x:/bin/sh\n", 0644);
	// Future mtimes (now plus 100 seconds) make passwd and shadow newer than the index just built,
	// so it reads as stale.
	users::SetMtime("/etc/passwd", time(nullptr) + 100);
	users::SetMtime("/etc/shadow", time(nullptr) + 100);
	u = nullptr;
	// admin is in the stock accounts, so this lookup must still succeed through a stale set.
	EXPECT_EQ(ZEPAUserGet("admin", &u), 0) << "stale index served: " << std::hex << MOLBErrorGet();
	free(u);
	ZEPAUSERDB *db = ZEPAUserDBOpen();
	EXPECT_NE(db, nullptr) << std::hex << MOLBErrorGet();
	if (db) { EXPECT_GE(ZEPAUserDBCheckAndRebuild(&db), 0) << std::hex << MOLBErrorGet(); ZEPAUserDBClose(db);}
}

TEST(AttackTmpDir, GroupRebuildWithDirectoryAtTemporary)
{
	users::LayAccounts();
	// Group rebuild reads /etc/group and /etc/group_desc; here the description file is empty.
	testkit::WriteFile("/etc/group", "root:x:0:\nusers:x:100:admin\n", 0644);
	testkit::WriteFile("/etc/group_desc", "", 0644);
	ASSERT_EQ(ZEPAGroupDBRebuild(), 0) << "control";
	ASSERT_EQ(mkdir("/tmp/.db.group.tmp.name.0844", 0755), 0);
	ASSERT_EQ(chown("/tmp/.db.group.tmp.name.0844", 1000, 1000), 0);
	EXPECT_EQ(ZEPAGroupDBRebuild(), 0) << std::hex << MOLBErrorGet();
}

TEST(AttackTmpDir, ShareRebuildWithDirectoryAtTemporary)
{
	users::LayAccounts();
	ZEPASHAREDB *db = ZEPAShareDBOpen();
	ASSERT_NE(db, nullptr);
	ASSERT_EQ(mkdir(ZEPA_SHARE_DB_TMP_PATH, 0755), 0);
	ASSERT_EQ(chown(ZEPA_SHARE_DB_TMP_PATH, 1000, 1000), 0);
	// Without a live share index, check-and-rebuild has to rebuild and so meets the directory at
	// the temporary.
	unlink(ZEPA_SHARE_DB_PATH);
	EXPECT_GE(ZEPAShareDBCheckAndRebuild(&db), 0) << std::hex << MOLBErrorGet();
	ZEPAShareDBClose(db);
}

// Symlink and FIFO at every rebuild temporary, pointing at /etc/shadow.
TEST(AttackTmpLink, RebuildTemporariesAreNotFollowed)
{
	users::LayAccounts();
	std::string before = testkit::ReadFile("/etc/shadow").value_or("");
	for (const char *s : kSuffixes) {
		std::string t = std::string("/tmp/.db.user.tmp") + s;
		ASSERT_EQ(symlink("/etc/shadow", t.c_str()), 0);
		// The link itself, not /etc/shadow, is given to uid 1000.
		lchown(t.c_str(), 1000, 1000);
	}
	ZEPAUserDBRebuild();
	EXPECT_EQ(testkit::ReadFile("/etc/shadow").value_or(""), before);
	for (const char *s : kSuffixes) {
		std::string t = std::string("/tmp/.db.user.tmp") + s;
		unlink(t.c_str());
		// Opening a FIFO for writing blocks until a reader appears, so a rebuild that followed it
		// would stall.
		ASSERT_EQ(mkfifo(t.c_str(), 0666), 0);
		chown(t.c_str(), 1000, 1000);
	}
	ZEPAUserDBRebuild();
	EXPECT_EQ(testkit::ReadFile("/etc/shadow").value_or(""), before);
	struct stat st;
	ASSERT_EQ(stat("/etc/shadow", &st), 0);
	// Shadow must keep mode 0600 as well as its contents.
	EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// /etc/shadow hard-linked (by root earlier, or a user without protected_hardlinks) as
// the live shadow and name index: an open must not chmod or rewrite it.
TEST(AttackHardLink, ShadowLinkedAsIndex)
{
	users::LayAccounts();
	// /tmp is another file system here: a root-owned 0644 share index stands in
	ZEPASHAREDB *sh = ZEPAShareDBOpen();
	ASSERT_NE(sh, nullptr);
	ZEPAShareDBClose(sh);
	// The share index is hard-linked under a user-index shadow name, so the user open meets a
	// root-owned 0644 file that it did not create.
	ASSERT_EQ(link(ZEPA_SHARE_DB_PATH, "/tmp/.db.user.shadow.0844"), 0) << strerror(errno);
	// At 0640, any chmod of shadow by the code would show in the check further down.
	chmod("/etc/shadow", 0640);
	std::string before = testkit::ReadFile("/etc/shadow").value_or("");
	ZEPAUSERDB *db = ZEPAUserDBOpen();
	if (db) {
		ZEPAUserDBCheckAndRebuild(&db);
		ZEPAUserDBClose(db);
	}
	ZEPAUserDBRebuild();
	struct stat st;
	ASSERT_EQ(stat(ZEPA_SHARE_DB_PATH, &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0644u) << "foreign linked file chmodded";
	ASSERT_EQ(stat("/etc/passwd", &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0644u);
	ASSERT_EQ(stat("/etc/shadow", &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0640u);
	EXPECT_EQ(testkit::ReadFile("/etc/shadow").value_or(""), before);
	EXPECT_NE(testkit::ReadFile("/etc/passwd").value_or("").find("root:x:0:0"), std::string::npos);
}

// Shadow and smbpasswd modes after a dump, and a reader polling during it.
TEST(AttackModes, DumpNeverOpensPasswordFiles)
{
	users::LayAccounts();
	ZEPAUSERDB *db = nullptr;
	ASSERT_EQ(ZEPAUserDBOpenFile(&db, "/tmp/.db.user"), 1);
	// Over 200000 rounds the child lstats the password files and their .tmp names, exiting 1 the
	// first time any of them has a group or other bit (077) set while the parent dumps.
	pid_t child = fork();
	if (child == 0) {
		for (int i = 0; i < 200000; i++) {
			for (const char *p : {"/etc/shadow.tmp", "/usr/zepa/etc/private/smbpasswd.tmp",
			                      "/etc/shadow", "/usr/zepa/etc/private/smbpasswd"}) {
				struct stat st;
				if (lstat(p, &st) == 0 && (st.st_mode & 077))
					_exit(1);
			}
		}
		_exit(0);
	}
	for (int i = 0; i < 50; i++)
		EXPECT_EQ(ZEPAUserDBDump(db), 0);
	int status = 0;
	waitpid(child, &status, 0);
	// Exit status 0 means the child never saw a loose mode during the 50 dumps.
	EXPECT_EQ(WEXITSTATUS(status), 0);
	ZEPAUserDBClose(db);
	struct stat st;
	ASSERT_EQ(stat("/etc/shadow", &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0600u);
	ASSERT_EQ(stat("/usr/zepa/etc/private/smbpasswd", &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0600u);
}

} // namespace

namespace {
// Control for the directory attack: the same stale passwd without the planted directory.
TEST(AttackTmpDir, ControlStalePasswdWithoutDirectory)
{
	// The same steps as UserRebuildWithDirectoryAtTemporary minus the planted directory, so a
	// failure there can be told apart from a stale-index failure.
	users::LayAccounts();
	ASSERT_EQ(ZEPAUserDBRebuild(), 0);
	testkit::WriteFile("/etc/passwd", std::string(users::kPasswd) + "newbie:x:1040:100::/x:/bin/sh\n", 0644);
	users::SetMtime("/etc/passwd", time(nullptr) + 100);
	users::SetMtime("/etc/shadow", time(nullptr) + 100);
	ZEPAUSER *u = nullptr;
	EXPECT_EQ(ZEPAUserGet("admin", &u), 0) << std::hex << MOLBErrorGet();
	free(u);
	ZEPAUSERDB *db = ZEPAUserDBOpen();
	EXPECT_NE(db, nullptr);
	ZEPAUserDBClose(db);
}
} // namespace
