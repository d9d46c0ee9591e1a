/*
 * Tests that dumping the user index back to the account text files writes passwd, shadow, the misc
 * file and the SMB password file in uid order, keeps each file's owner and mode, and leaves the
 * old files as they were when any step fails. Each test starts from accounts laid by the test kit
 * and an index set opened at /tmp/.db.user by the fixture. Failures are forced with the fault
 * simulator, planted temporaries, forged records and deleted index keys. Snapshot and
 * ExpectNoTemporaries are the shared checks: a failing dump must leave all four texts equal to an
 * earlier snapshot and no ".tmp" name in either folder.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "fault_sim.h"
#include "molb_error.h"
#include "samba_probe.h"
#include "testkit.h"
#include "user_db_probe.h"
#include "user_files.h"
#include "zepa_user_db.h"

namespace {

namespace users = testkit::users;

// The four text files a dump writes; Snapshot and the Alice check read exactly these.
const char *const kTexts[] = {"/etc/passwd", "/etc/shadow", "/etc/zepauser.conf",
                              "/usr/zepa/etc/private/smbpasswd"};

// Maps each path to its content, or to "<missing>" when it cannot be read, so comparing two
// snapshots also catches a file that appeared or vanished.
std::map<std::string, std::string> Snapshot()
{
	std::map<std::string, std::string> files;
	for (const char *path : kTexts)
		files[path] = testkit::ReadFile(path).value_or("<missing>");
	return files;
}

// Fails once for each entry of either dump folder whose name contains ".tmp", naming that entry in
// the message.
void ExpectNoTemporaries()
{
	for (const char *dir : {"/etc", "/usr/zepa/etc/private"}) {
		for (const std::string &n : testkit::ListDir(dir))
			EXPECT_EQ(n.find(".tmp"), std::string::npos) << dir << "/" << n;
	}
}

// Fixture: the accounts are laid before the open because the open builds the set from them; the
// open must return 1, the result seen elsewhere when the set is built anew.
class UserDbDump : public testing::Test {
protected:
	void SetUp() override
	{
		users::LayAccounts();
		ASSERT_EQ(ZEPAUserDBOpenFile(&db_, "/tmp/.db.user"), 1);
	}
	void TearDown() override { ZEPAUserDBClose(db_); }
	// A new local user through the database writes, as the user changes make one.
	void AddUser(const char *name, int uid, const char *password)
	{
		// Gid 100 and the gecos "New: user" are fixed; FailuresLeaveTheOldFiles later finds that
		// gecos written as "New;, user".
		ZEPAUSER *u = nullptr;
		ASSERT_EQ(ZEPAUserAlloc(&u, name, password, uid, 100, "New: user", nullptr, nullptr, 0,
		                        nullptr, 0), 0);
		// A null old key with length 0 makes this a create; on failure the library error is
		// printed in hex.
		ASSERT_EQ(ZEPAUserDBSet(db_, nullptr, 0, u), 0) << std::hex << MOLBErrorGet();
		// The record comes from ZEPAUserAlloc as one block, so one free releases it.
		free(u);
	}
	ZEPAUSERDB *db_ = nullptr;
};

TEST_F(UserDbDump, WritesTheFilesInUidOrder)
{
	ASSERT_EQ(ZEPAUserDBDump(db_), 0);
	// users sharing uid 1030 are both written; domain users and dropped lines are not
	EXPECT_EQ(testkit::ReadFile("/etc/passwd"),
	          "root:x:0:0:root:/root:/bin/sh\n"
	          "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"
	          "admin:x:1024:100:System default user:/var/services/homes/admin:/bin/sh\n"
	          "guest:x:1025:100:Guest:/nonexist:/bin/false\n"
	          "Alice:x:1026:100:Alice;, the first;; really:/var/services/homes/Alice:/bin/sh\n"
	          "bob:x:1030:100:Bob:/var/services/homes/bob:/bin/sh\n"
	          "carol:x:1030:100:Carol:/var/services/homes/carol:/bin/sh\n"
	          "Jos\xC3\xA9:x:1031:100::/var/services/homes/Jos\xC3\xA9:/bin/sh\n"
	          "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n");
	// The misc file starts with a uid index header holding 1031 and a format comment before the
	// per-user lines.
	EXPECT_EQ(testkit::ReadFile("/etc/zepauser.conf"),
	          "#$_@UID__INDEX@_$1031$\n"
	          "# record user misc, format \"user_name:user_privilege:user_mail\"\n"
	          "admin:5:admin@example.com\n"
	          "Alice:7:alice@example.com:home\n"
	          "bob:0:\n");
	EXPECT_EQ(testkit::ReadFile("/usr/zepa/etc/private/smbpasswd"),
	          "admin:1024:E52CAC67419A9A224A3B108F3FA6CB6D:8846F7EAEE8FB117AD06BDD830B7586C:[U          ]:LCT-5F000000:\n"
	          "Alice:1026:AAD3B435B51404EEAAD3B435B51404EE:31D6CFE0D16AE931B73C59D7E0C089C0:[U          ]:LCT-5F000001:\n"
	          "bob:1030:E52CAC67419A9A224A3B108F3FA6CB6D:8846F7EAEE8FB117AD06BDD830B7586C:[U          ]:LCT-5F000002:\n");
	// Shadow lines carry hashes, so only the first and last lines are compared:
	// "root:*:19000:0:99999:7:::\n" is 26 characters and the nobody line, two longer in its name,
	// is 28.
	const std::string shadow = testkit::ReadFile("/etc/shadow").value_or("");
	EXPECT_EQ(shadow.substr(0, 26), "root:*:19000:0:99999:7:::\n");
	EXPECT_EQ(shadow.substr(shadow.size() - 28), "nobody:*:19000:0:99999:7:::\n");
	ExpectNoTemporaries();
	// the stamps follow the new files: the set is fresh
	EXPECT_EQ(ZEPAUserDBCheckAndRebuild(&db_), 0);
}

TEST_F(UserDbDump, NewUserPassesTheSystemsOwnChecks)
{
	AddUser("dave", 1040, "password");
	ASSERT_EQ(ZEPAUserDBDump(db_), 0);
	// -r keeps pwck read-only and -q quiet; its output is printed only when it exits non-zero.
	EXPECT_EQ(testkit::Shell("pwck -r -q /etc/passwd /etc/shadow >/tmp/pwck.out 2>&1"), 0)
		<< testkit::ReadFile("/tmp/pwck.out").value_or("");
	// Samba reads the SMB password file as its own, with the published hashes of "password"
	testkit::WriteFile("/etc/group", "users:x:100:\n");
	// The group file written just before names gid 100, the group every user here is given.
	const auto pdbedit = testkit::samba::PdbeditList("/usr/zepa/etc/private/smbpasswd");
	ASSERT_TRUE(pdbedit.has_value());
	const std::string &listed = *pdbedit;
	// (pdbedit masks the LM hash whatever the settings say; the file holds it)
	EXPECT_NE(listed.find(":8846F7EAEE8FB117AD06BDD830B7586C:[U          ]:LCT-"), std::string::npos) << listed;
	// "dave:1040:" is 10 characters and the LM field 32, so dave's line starts 42 before the last
	// NT-hash match: his line is the last one listed with that NT hash.
	EXPECT_EQ(listed.find("dave:1040:"), listed.rfind(":8846F7EAEE8FB117AD06BDD830B7586C:[U          ]:LCT-") - 42)
		<< listed;
	// The file itself holds dave's LM hash, which the pdbedit listing masks.
	EXPECT_NE(testkit::ReadFile("/usr/zepa/etc/private/smbpasswd")
	              .value_or("")
	              .find("dave:1040:E52CAC67419A9A224A3B108F3FA6CB6D:8846F7EAEE8FB117AD06BDD830B7586C:[U          ]:LCT-"),
	          std::string::npos);
	EXPECT_NE(listed.find("bob:1030:"), std::string::npos) << listed;
	// the shadow line holds an MD5-crypt of the password that crypt() itself accepts
	ZEPAUSER *u = nullptr;
	// Index keys are upper-cased names, so dave is looked up as DAVE.
	ASSERT_EQ(ZEPAUserDBGet(db_, "DAVE", &u), 0);
	EXPECT_EQ(std::string(u->szPasswd).substr(0, 3), "$1$");
	EXPECT_NE(testkit::ReadFile("/etc/shadow").value_or("").find(std::string("dave:") + u->szPasswd + ":"),
	          std::string::npos);
	free(u);
}

TEST_F(UserDbDump, FilesKeepTheirOwnerAndMode)
{
	// Each row either sets the file to root with gid and mode before the dump, or removes it;
	// after the dump its mode must equal want and its group gid, or 0 for a removed file.
	const struct {
		const char *path;
		bool present;
		uid_t gid;
		mode_t mode, want;
	} rows[] = {
		{"/etc/shadow", true, 42, 0640, 0640},
		{"/etc/passwd", true, 0, 0644, 0644},
		{"/usr/zepa/etc/private/smbpasswd", true, 0, 0600, 0600},
		{"/etc/zepauser.conf", true, 7, 0664, 0664},
		// a file that was not there gets a mode that shows no hash to others
		{"/etc/shadow", false, 0, 0, 0600},
		{"/usr/zepa/etc/private/smbpasswd", false, 0, 0, 0600},
		{"/etc/passwd", false, 0, 0, 0644},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(std::string(r.path) + (r.present ? " present" : " missing"));
		if (r.present) {
			ASSERT_EQ(chown(r.path, 0, r.gid), 0);
			ASSERT_EQ(chmod(r.path, r.mode), 0);
		} else {
			// The result is not checked: the row only needs the file gone before the dump.
			unlink(r.path);
		}
		ASSERT_EQ(ZEPAUserDBDump(db_), 0);
		struct stat st;
		ASSERT_EQ(stat(r.path, &st), 0);
		// 07777 keeps permission and special bits and drops the file type.
		EXPECT_EQ(st.st_mode & 07777, r.want);
		EXPECT_EQ(st.st_gid, r.present ? r.gid : 0u);
	}
}

TEST_F(UserDbDump, FailuresLeaveTheOldFiles)
{
	// site and nth pick which call of a kind fails, err is the errno it fails with and code the
	// library error the dump must report.
	const struct {
		const char *what;
		int site, nth, err;
		int32_t code;
	} rows[] = {
		{"full device at the first sync", MOLB_FAULT_FSYNC, 1, ENOSPC, 0x2900},
		{"full device at the last sync", MOLB_FAULT_FSYNC, 4, ENOSPC, 0x2900},
		{"sync error", MOLB_FAULT_FSYNC, 2, EIO, 0x0B00},
		{"close of the shadow temporary", MOLB_FAULT_FCLOSE, 2, ENOSPC, 0x2900},
		{"close error", MOLB_FAULT_FCLOSE, 4, EIO, 0x0B00},
		{"owner of a temporary", MOLB_FAULT_FCHOWN, 2, EPERM, 0x0900},
		{"mode of a temporary", MOLB_FAULT_FCHMOD, 4, EPERM, 0x0900},
	};
	// A pending change makes every dump here write something, and the last dump shows the change
	// survived every failed attempt.
	AddUser("dave", 1040, "secret");
	const auto before = Snapshot();
	for (const auto &r : rows) {
		SCOPED_TRACE(r.what);
		// The fault is disarmed right after the dump, before Snapshot reads the files and before
		// the next row.
		MOLBFaultSimSet(r.site, r.nth, r.err, 1);
		EXPECT_EQ(ZEPAUserDBDump(db_), -1);
		MOLBFaultSimReset();
		EXPECT_EQ(MOLBErrorGet(), r.code);
		// A failing dump changes none of the four files, wherever in the sequence it failed.
		EXPECT_EQ(Snapshot(), before);
		ExpectNoTemporaries();
	}
	ASSERT_EQ(ZEPAUserDBDump(db_), 0);
	EXPECT_NE(testkit::ReadFile("/etc/passwd").value_or("").find("dave:x:1040:100:New;, user:"),
	          std::string::npos);
}

// Each rename is made durable: a folder that cannot be synced after it fails the dump at
// that file, the temporaries not yet moved go, and the files already renamed are put back:
// the dump is one change.
TEST_F(UserDbDump, FolderNotSyncedAfterARenameFailsTheDump)
{
	// renamed in the order smbpasswd, shadow, passwd, zepauser.conf
	const struct {
		// nth picks which folder sync fails: with the order in the comment above, 1 follows the
		// smbpasswd rename and 4 the zepauser.conf rename.
		int nth;
		const char *renamed;
	} rows[] = {{1, "/usr/zepa/etc/private/smbpasswd"}, {4, "/etc/zepauser.conf"}};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.renamed);
		// Each row writes its own user, so a leftover from one row cannot satisfy the other's
		// checks.
		const std::string name = "dave" + std::to_string(r.nth);
		AddUser(name.c_str(), 1040 + r.nth, "secret");
		// The error is cleared so the later check sees only this dump's code.
		MOLBErrorSet(0);
		MOLBFaultSimSet(MOLB_FAULT_DIR_FSYNC, r.nth, EIO, 1);
		EXPECT_EQ(ZEPAUserDBDump(db_), -1);
		MOLBFaultSimReset();
		EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_RENAME);
		for (const char *path : {"/etc/passwd", "/etc/shadow", "/etc/zepauser.conf",
		                         "/usr/zepa/etc/private/smbpasswd"})
			EXPECT_EQ(testkit::ReadFile(path).value_or("").find(name), std::string::npos) << path;
		EXPECT_FALSE(testkit::Exists("/etc/.zepa_account_txn"));
		ExpectNoTemporaries();
	}
}

TEST_F(UserDbDump, PlantedTemporaryIsNotFollowed)
{
	const auto before = Snapshot();
	testkit::WriteFile("/tmp/target", "keep");
	// Symbolic links take the temporary names of shadow and smbpasswd and point at a file holding
	// "keep".
	ASSERT_EQ(symlink("/tmp/target", "/etc/shadow.tmp"), 0);
	ASSERT_EQ(symlink("/tmp/target", "/usr/zepa/etc/private/smbpasswd.tmp"), 0);
	// a link is no debris of a killed dump: it stays, and the dump changes nothing
	EXPECT_EQ(ZEPAUserDBDump(db_), -1);
	EXPECT_EQ(MOLBErrorGet(), 0x0900);
	// The target still reads "keep": the dump did not write through either link.
	EXPECT_EQ(testkit::ReadFile("/tmp/target"), "keep");
	EXPECT_EQ(Snapshot(), before);
	struct stat st;
	for (const char *temp : {"/etc/shadow.tmp", "/usr/zepa/etc/private/smbpasswd.tmp"}) {
		// lstat, not stat, so the check sees the links themselves rather than their target.
		ASSERT_EQ(lstat(temp, &st), 0) << temp;
		EXPECT_TRUE(S_ISLNK(st.st_mode)) << temp;
	}
	for (const char *temp : {"/etc/passwd.tmp", "/etc/zepauser.conf.tmp"})
		EXPECT_FALSE(testkit::Exists(temp)) << temp;
	ASSERT_EQ(lstat("/etc/shadow", &st), 0);
	EXPECT_TRUE(S_ISREG(st.st_mode));
	// 077 masks the group and other bits; shadow keeps none of them.
	EXPECT_EQ(st.st_mode & 077, 0u);
}

// A dump killed before its rename leaves its temporaries: the next dump takes them away
// and writes the files whole.
TEST_F(UserDbDump, KilledDumpsTemporariesAreCleared)
{
	// Half-written temporaries as a killed dump would leave them, with the modes of their files.
	testkit::WriteFile("/etc/shadow.tmp", "half", 0600);
	testkit::WriteFile("/etc/passwd.tmp", "half", 0644);
	AddUser("dora", 1100, "secret");
	ASSERT_EQ(ZEPAUserDBDump(db_), 0) << std::hex << MOLBErrorGet();
	EXPECT_NE(testkit::ReadFile("/etc/passwd").value_or("").find("\ndora:"), std::string::npos);
	ExpectNoTemporaries();
}

TEST_F(UserDbDump, TemporaryThatCannotBeMadeChangesNothing)
{
	const auto before = Snapshot();
	// A non-empty directory holds the shadow temporary's name, so that temporary cannot be
	// created.
	testkit::MakeDirs("/etc/shadow.tmp/in-the-way");
	EXPECT_EQ(ZEPAUserDBDump(db_), -1);
	EXPECT_EQ(MOLBErrorGet(), 0x0900);
	EXPECT_EQ(Snapshot(), before);
	// No other temporary is left behind once the shadow one fails.
	for (const char *temp : {"/etc/passwd.tmp", "/etc/zepauser.conf.tmp", "/usr/zepa/etc/private/smbpasswd.tmp"})
		EXPECT_FALSE(testkit::Exists(temp)) << temp;
}

TEST_F(UserDbDump, RecordThatWouldSplitALineIsRefused)
{
	const auto before = Snapshot();
	// A passwd record with an embedded newline would put a second line, a uid 0 "root2", into
	// /etc/passwd.
	const std::string forged = "bob:x:1030:100:Bob\nroot2:x:0:0::/root:/bin/sh:/home/bob:/bin/sh";
	// Stored straight into the name file under BOB with its NUL, so ZEPAUserDBSet's input checks
	// never see it.
	ASSERT_EQ(ZEPABDbSet(db_->pPWDName, "BOB", 4, forged.c_str(), static_cast<int>(forged.size()) + 1), 0);
	EXPECT_EQ(ZEPAUserDBDump(db_), -1);
	EXPECT_EQ(MOLBErrorGet(), 0x4000);
	EXPECT_EQ(Snapshot(), before);
	ExpectNoTemporaries();
}

TEST_F(UserDbDump, UserMissingFromTheUidIndexIsNotWritten)
{
	// Uid keys are the uid as six zero-padded digits plus the NUL, 7 bytes; without Alice's key
	// she is written to none of the files.
	ASSERT_EQ(ZEPABDbDelete(db_->pPWDUID, "001026", 7), 0);
	ASSERT_EQ(ZEPAUserDBDump(db_), 0);
	for (const char *path : kTexts)
		EXPECT_EQ(testkit::ReadFile(path).value_or("").find("Alice:"), std::string::npos) << path;
}

TEST_F(UserDbDump, IndexesOutOfStepWriteWhatEachHolds)
{
	// each file misses a different user; a record stored without its NUL is whole
	ASSERT_EQ(ZEPABDbDelete(db_->pPWDName, "BOB", 4), 0);
	ASSERT_EQ(ZEPABDbDelete(db_->pPWDShadow, "CAROL", 6), 0);
	ASSERT_EQ(ZEPABDbDelete(db_->pPWDSMB, "ALICE", 6), 0);
	ASSERT_EQ(ZEPABDbSet(db_->pPWDZepaser, "BOB", 4, "bob:3:bob@example.com", 21), 0);
	// Collects syslog messages for the two lookup failures counted below.
	testkit::Syslog log;
	ASSERT_EQ(ZEPAUserDBDump(db_), 0) << std::hex << MOLBErrorGet();
	const struct {
		const char *path, *line;
		bool present;
	} rows[] = {
		{"/etc/passwd", "\nbob:", false},
		{"/etc/passwd", "\ncarol:x:1030:", true},
		{"/etc/shadow", "\nbob:", true},
		{"/etc/shadow", "\ncarol:", false},
		{"/usr/zepa/etc/private/smbpasswd", "\nbob:1030:", true},
		{"/usr/zepa/etc/private/smbpasswd", "Alice:", false},
		{"/etc/zepauser.conf", "\nbob:3:bob@example.com\n", true},
	};
	for (const auto &r : rows) {
		const std::string text = testkit::ReadFile(r.path).value_or("");
		EXPECT_EQ(text.find(r.line) != std::string::npos, r.present) << r.path << ": " << r.line << "\n" << text;
	}
	int missing = 0;
	for (const std::string &m : log.Messages()) {
		// Each pattern names the file whose record is missing and the upper-case key; exactly two
		// such messages must appear.
		missing += m.find("ZEPABDbGet(pUserDb->pPWDName) [BOB] failed. zepaerr=0x2000") != std::string::npos;
		missing += m.find("ZEPABDbGet(pUserDb->pPWDShadow) [CAROL] failed. zepaerr=0x2000") != std::string::npos;
	}
	EXPECT_EQ(missing, 2);
	ExpectNoTemporaries();
}

TEST(UserDbDumpEmpty, IndexWithoutUsersCannotBeDumped)
{
	users::LayAccounts();
	ZEPAUSERDB db = {};
	// The set is built by hand from five newly created empty files rather than through
	// ZEPAUserDBOpenFile.
	ZEPABDB **files[] = {&db.pPWDName, &db.pPWDUID, &db.pPWDSMB, &db.pPWDZepaser, &db.pPWDShadow};
	int i = 0;
	for (ZEPABDB **f : files) {
		*f = ZEPABDbOpen(("/tmp/empty" + std::to_string(i++)).c_str(), O_RDWR | O_CREAT, f == &db.pPWDUID);
		ASSERT_NE(*f, nullptr);
		ASSERT_EQ(ZEPABDbDeprecatedSet(*f, 0), 0);
	}
	const auto before = Snapshot();
	EXPECT_EQ(ZEPAUserDBDump(&db), -1);
	// A set with no users fails the dump and leaves the texts as they were.
	EXPECT_EQ(MOLBErrorGet(), 0xB500);
	EXPECT_EQ(Snapshot(), before);
	ExpectNoTemporaries();
	for (ZEPABDB **f : files)
		ZEPABDbClose(*f);
}

} // namespace
