// Account migrations of whole updates on the emulated appliance: the system ftp and mail
// accounts, ordinary accounts that hold a name the system now reserves, the home folders
// in /etc/passwd and /etc/zepauser.conf, each file compared with what it must hold and
// judged by pwck, grpck and getent; a failed ftp step rolls the flash back with 17.
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "appliance.h"
#include "testkit.h"
#include "updater_run.h"

namespace {

namespace ap = testkit::appliance;
namespace upd = testkit::updater;

const char kSmbPasswd[] = "/usr/zepa/etc/private/smbpasswd";
const char kLM[] = "E52CAC67419A9A224A3B108F3FA6CB6D"; // "password"
const char kNT[] = "8846F7EAEE8FB117AD06BDD830B7586C";

class AccountMigration : public testing::Test {
protected:
	testkit::Syslog log_;

	void SetUp() override
	{
		upd::LayStandardFlash();
		ap::Set("kernel", "mtd_buffer free\n");
		testkit::MakeDirs("/initrd");
		testkit::MakeDirs("/usr/zepa/etc/private");
		testkit::MakeDirs("/usr/zepa/etc/rc.d");
		testkit::WriteFile("/etc/nsswitch.conf", "passwd: files\ngroup: files\nshadow: files\n");
		testkit::WriteFile("/etc/zepainfo.conf", "");
		testkit::WriteFile("/etc/group_desc", "");
		testkit::WriteFile("/usr/zepa/etc/smb.conf", "[global]\n\tsecurity=user\n");
	}

	// Builds up to 350 are updated on the entry line here, whose time since boot is
	// never checked.
	static void FromBuild(int build)
	{
		if (build <= 350) {
			upd::LayTovlinFlash();
			testkit::WriteFile("/proc/sys/kernel/zepa_hw_version", "2.0-q\n");
		}
		upd::LayOutFromBuild(build);
	}

	static int Run()
	{
		unlink(upd::kProgress);
		return upd::RunPackage().status;
	}

	int Logged(const std::string &head, const std::string &tail)
	{
		return upd::CountLogged(log_, head, tail);
	}

	static std::string Read(const std::string &path)
	{
		return testkit::ReadFile(path).value_or("<missing>");
	}

	// The account files as the system's own tools read them: pwck and grpck find no
	// fault in the entries (comments, domain entries and lines that are no entry, which
	// they do not know, aside).
	static void JudgedByTheTools()
	{
		EXPECT_EQ(testkit::Shell("grep -v -e '^#' -e '\\\\' /etc/passwd | grep : > /tmp/p && "
		                         "grep -v '^#' /etc/shadow > /tmp/s && "
		                         "pwck -r -q /tmp/p /tmp/s > /tmp/pwck.out 2>&1"),
		          0)
			<< Read("/tmp/pwck.out");
		EXPECT_EQ(testkit::Shell("grep -v '^#' /etc/group > /tmp/g && grpck -r /tmp/g > /tmp/grpck.out 2>&1"), 0)
			<< Read("/tmp/grpck.out");
	}
};

// The day of a password change made now, as the shadow file counts it.
std::string Today()
{
	return std::to_string(time(nullptr) / 86400);
}

// An SMB line's time of change, which the copy takes when it is made.
std::string NoChangeTimes(std::string text)
{
	for (size_t at = 0; (at = text.find("LCT-", at)) != std::string::npos; at += 5)
		text.replace(at + 4, std::min<size_t>(8, text.size() - at - 4), "*");
	return text;
}

// A build of the mail era: the home folders move under the homes share, the user file is
// written anew and the mail accounts are added, while comments, lines that are no
// account and domain entries stay where they were.
TEST_F(AccountMigration, HomeFoldersUserFileAndMailAccounts)
{
	FromBuild(700);
	testkit::WriteFile("/etc/zepainfo.conf", "download_enabled=\"yes\"\n");
	testkit::WriteFile("/etc/passwd",
	                   "root:x:0:0:root:/root:/bin/sh\n"
	                   "# accounts below were made by the old build\n"
	                   "daemon:x:1:1:daemon:/usr/sbin:/bin/false\n"
	                   "broken line without fields\n"
	                   "admin:x:1024:100:System default user:/home/admin:/bin/sh\n"
	                   "guest:x:1025:100:Guest:/nonexist:/bin/false\n"
	                   "Alice:x:1026:100:Alice;, the first:/home/Alice:/bin/sh\n"
	                   "DOM\\joe:x:-1:-1:::\n"
	                   "bob:x:1030:100:Bob:/volume1/bob:/bin/sh\n"
	                   "postfix:x:1031:100:Mail fan:/home/postfix:/bin/sh\n");
	testkit::WriteFile("/etc/shadow",
	                   "root:*:19000:0:99999:7:::\n"
	                   "daemon:*:19000:0:99999:7:::\n"
	                   "admin:$1$abcdefgh$J7iF4PLH7/jDMTiFG6hPZ1:19000:0:99999:7:::\n"
	                   "guest:*:19000:0:99999:7:::\n"
	                   "Alice:$1$12345678$fHqHDSxgcDE3Q2s4Pnf.U.:19000:0:99999:7::20000:\n"
	                   "bob:$1$bbbbbbbb$K1mHgqVAz1Z/YsHgZkEk00:19000:0:99999:7:::\n"
	                   "postfix:$1$pppppppp$K1mHgqVAz1Z/YsHgZkEk00:19000:0:99999:7:::\n",
	                   0600);
	testkit::WriteFile("/etc/group", "root:x:0:\nusers:x:100:\nmaildrop:x:126:\n");
	testkit::WriteFile("/etc/zepauser.conf", "admin:5:admin@example.com\nbob:0:\n");
	testkit::WriteFile(kSmbPasswd, "", 0600);
	testkit::WriteFile("/etc/mail", "Alice=\"alice@example.com\"\nbob=\"bob@example.com\"\n");

	ASSERT_EQ(Run(), 0);
	EXPECT_EQ(Read("/etc/passwd"),
	          "dovecot:x:143:143:Dovecot User:/nonexist:/sbin/nologin\n"
	          "root:x:0:0:root:/root:/bin/sh\n"
	          "# accounts below were made by the old build\n"
	          "daemon:x:1:1:daemon:/usr/sbin:/bin/false\n"
	          "broken line without fields\n"
	          "admin:x:1024:100:System default user:/var/services/homes/admin:/bin/sh\n"
	          "guest:x:1025:100:Guest:/nonexist:/bin/false\n"
	          "Alice:x:1026:100:Alice;, the first:/var/services/homes/Alice:/bin/sh\n"
	          "DOM\\joe:x:-1:-1:::\n"
	          "bob:x:1030:100:Bob:/var/services/homes/bob:/bin/sh\n"
	          "postfix:x:1031:100:Mail fan:/var/services/homes/postfix:/bin/sh\n");
	EXPECT_EQ(Read("/etc/shadow").substr(0, 29), "dovecot:*:10933:0:99999:7:::\n");
	EXPECT_EQ(Read("/etc/group"), "dovecot:x:143:dovecot\n"
	                              "postfix:x:125:postfix\n"
	                              "root:x:0:\nusers:x:100:\nmaildrop:x:126:\n");
	// Users above the guest, in the index's order, with the download privilege.
	EXPECT_EQ(Read("/etc/zepauser.conf"), "Alice:11:alice@example.com\n"
	                                      "bob:11:bob@example.com\n"
	                                      "postfix:11:\n");
	struct stat st;
	ASSERT_EQ(stat("/etc/zepauser.conf", &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0644u);
	JudgedByTheTools();
	EXPECT_EQ(testkit::Output("getent passwd bob dovecot | cut -d: -f1,6"),
	          "bob:/var/services/homes/bob\ndovecot:/nonexist\n");
	EXPECT_EQ(testkit::Output("getent group postfix maildrop"),
	          "postfix:x:125:postfix\nmaildrop:x:126:\n");
	// The user index is rebuilt from the new files.
	EXPECT_EQ(testkit::Output("ls /tmp/.db.user.name.0844 >/dev/null && echo ok"), "ok\n");
}

// An old build whose users and group hold the names the ftp service now reserves: each
// is copied to the first name that no account or group holds in any letter case (FTP1
// and Ftp1 hold ftp1), the user with its description, expiry and password, the group
// with its members; the originals stay, so no system line of those names is added.
TEST_F(AccountMigration, ReservedNamesInUseAreCopied)
{
	FromBuild(229);
	testkit::WriteFile("/etc/passwd",
	                   "root:x:0:0:root:/root:/bin/sh\n"
	                   "admin:x:1024:100:System default user:/home/admin:/bin/sh\n"
	                   "ftp:x:1030:100:Ftp club:/home/ftp:/bin/sh\n"
	                   "FTP1:x:1031:100::/home/FTP1:/bin/sh\n"
	                   "Anonymous:x:1032:100:Anon:/home/Anonymous:/bin/sh\n"
	                   "nobody:x:65534:65534:nobody:/nonexistent:/bin/false\n");
	testkit::WriteFile("/etc/shadow",
	                   "root:*:19000:0:99999:7:::\n"
	                   "admin:$1$abcdefgh$J7iF4PLH7/jDMTiFG6hPZ1:19000:0:99999:7:::\n"
	                   "ftp:$1$ffffffff$K1mHgqVAz1Z/YsHgZkEk00:19000:0:99999:7::20000:\n"
	                   "FTP1:$1$11111111$fHqHDSxgcDE3Q2s4Pnf.U.:19000:0:99999:7:::\n"
	                   "Anonymous:$1$aaaaaaaa$3WbkwQ.4kq2hW7H7nH3c.0:19000:0:99999:7:::\n"
	                   "nobody:*:19000:0:99999:7:::\n",
	                   0600);
	testkit::WriteFile("/etc/zepauser.conf", "#$_@UID__INDEX@_$1032$\nadmin:5:\n");
	const std::string kEmptyLM = "AAD3B435B51404EEAAD3B435B51404EE";
	const std::string kEmptyNT = "31D6CFE0D16AE931B73C59D7E0C089C0";
	const std::string flags = ":[U          ]:LCT-*:\n";
	const std::string pw = std::string(kLM) + ":" + kNT + flags;
	testkit::WriteFile(kSmbPasswd,
	                   "ftp:1030:" + std::string(kLM) + ":" + kNT + ":[U          ]:LCT-5F000000:\n"
	                   "FTP1:1031:" + kEmptyLM + ":" + kEmptyNT + ":[U          ]:LCT-5F000001:\n"
	                   "Anonymous:1032:" + kLM + ":" + kNT + ":[U          ]:LCT-5F000002:\n",
	                   0600);
	testkit::WriteFile("/etc/group", "root:x:0:\nusers:x:100:\nftp:x:65536:nobody,ftp,FTP1,nobody\n"
	                                 "Ftp1:x:65537:nobody,FTP1,nobody\n");

	ASSERT_EQ(Run(), 0);
	const std::string day = Today();
	// The copies take their places by uid; the mail accounts of later builds come first.
	EXPECT_EQ(Read("/etc/passwd"),
	          "dovecot:x:143:143:Dovecot User:/nonexist:/sbin/nologin\n"
	          "postfix:x:125:125:Postfix User:/nonexist:/sbin/nologin\n"
	          "root:x:0:0:root:/root:/bin/sh\n"
	          "admin:x:1024:100:System default user:/var/services/homes/admin:/bin/sh\n"
	          "ftp:x:1030:100:Ftp club:/var/services/homes/ftp:/bin/sh\n"
	          "FTP1:x:1031:100::/var/services/homes/FTP1:/bin/sh\n"
	          "Anonymous:x:1032:100:Anon:/var/services/homes/Anonymous:/bin/sh\n"
	          "ftp2:x:1033:100:Ftp club:/var/services/homes/ftp2:/bin/csh\n"
	          "anonymous1:x:1034:100:Anon:/var/services/homes/anonymous1:/bin/csh\n"
	          "nobody:x:65534:65534:nobody:/var/services/homes/nobody:/bin/false\n");
	EXPECT_EQ(Read("/etc/shadow"),
	          "dovecot:*:10933:0:99999:7:::\n"
	          "postfix:*:10933:0:99999:7:::\n"
	          "root:*:19000:0:99999:7:::\n"
	          "admin:$1$abcdefgh$J7iF4PLH7/jDMTiFG6hPZ1:19000:0:99999:7:::\n"
	          "ftp:$1$ffffffff$K1mHgqVAz1Z/YsHgZkEk00:19000:0:99999:7::20000:\n"
	          "FTP1:$1$11111111$fHqHDSxgcDE3Q2s4Pnf.U.:19000:0:99999:7:::\n"
	          "Anonymous:$1$aaaaaaaa$3WbkwQ.4kq2hW7H7nH3c.0:19000:0:99999:7:::\n"
	          "ftp2:$1$ffffffff$K1mHgqVAz1Z/YsHgZkEk00:" + day + ":0:99999:7::20000:\n"
	          "anonymous1:$1$aaaaaaaa$3WbkwQ.4kq2hW7H7nH3c.0:" + day + ":0:99999:7:::\n"
	          "nobody:*:19000:0:99999:7:::\n");
	// FTP1 keeps its own (empty) password: the copy of ftp did not land on it.
	EXPECT_EQ(NoChangeTimes(Read(kSmbPasswd)),
	          "ftp:1030:" + pw + "FTP1:1031:" + kEmptyLM + ":" + kEmptyNT + flags +
	              "Anonymous:1032:" + pw + "ftp2:1033:" + pw + "anonymous1:1034:" + pw);
	EXPECT_EQ(Read("/etc/group"), "dovecot:x:143:dovecot\n"
	                              "maildrop:x:126:\n"
	                              "postfix:x:125:postfix\n"
	                              "#$_@GID__INDEX@_$65537$\n"
	                              "root:x:0:\n"
	                              "users:x:100:\n"
	                              "ftp:x:65536:ftp,FTP1\n"
	                              "ftp2:x:65536:nobody,ftp,FTP1,nobody\n"
	                              "Ftp1:x:65537:FTP1\n");
	// Each copy is an event of the system log: the old name, then the new one.
	const std::string events = Read("/var/log/zepasys.log");
	size_t group = events.find("ftpftp2  ");
	ASSERT_NE(group, std::string::npos);
	EXPECT_NE(events.find("ftpftp2  ", group + 1), std::string::npos); // the user's
	EXPECT_NE(events.find("Anonymousanonymous1  "), std::string::npos);
	EXPECT_EQ(testkit::Output("getent passwd ftp ftp2 anonymous | cut -d: -f1,3"),
	          "ftp:1030\nftp2:1033\n");
	JudgedByTheTools();
}

// A system without any ftp account gets the system group and accounts, each line at the
// top of its file.
TEST_F(AccountMigration, SystemFtpAccountsAreAddedFirst)
{
	FromBuild(229);
	testkit::WriteFile("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n"
	                                  "admin:x:1024:100::/home/admin:/bin/sh\n");
	testkit::WriteFile("/etc/shadow", "root:*:19000:0:99999:7:::\n"
	                                  "admin:*:19000:0:99999:7:::\n", 0600);
	testkit::WriteFile("/etc/group", "root:x:0:\nusers:x:100:\n");
	testkit::WriteFile("/etc/zepauser.conf", "admin:5:\n");
	testkit::WriteFile(kSmbPasswd, "", 0600);

	ASSERT_EQ(Run(), 0);
	EXPECT_EQ(Read("/etc/passwd"),
	          "dovecot:x:143:143:Dovecot User:/nonexist:/sbin/nologin\n"
	          "postfix:x:125:125:Postfix User:/nonexist:/sbin/nologin\n"
	          "ftp:x:21:21:Anonymous FTP User:/nonexist:/sbin/nologin\n"
	          "anonymous:x:21:21:Anonymous FTP User:/nonexist:/sbin/nologin\n"
	          "root:x:0:0:root:/root:/bin/sh\n"
	          "admin:x:1024:100::/var/services/homes/admin:/bin/sh\n");
	EXPECT_EQ(Read("/etc/shadow"), "dovecot:*:10933:0:99999:7:::\n"
	                               "postfix:*:10933:0:99999:7:::\n"
	                               "ftp:*:10933:0:99999:7:::\n"
	                               "anonymous:*:10933:0:99999:7:::\n"
	                               "root:*:19000:0:99999:7:::\n"
	                               "admin:*:19000:0:99999:7:::\n");
	EXPECT_EQ(Read("/etc/group"), "dovecot:x:143:dovecot\n"
	                              "maildrop:x:126:\n"
	                              "postfix:x:125:postfix\n"
	                              "ftp:x:21:nobody,ftp,nobody\n"
	                              "root:x:0:\nusers:x:100:\n");
	EXPECT_EQ(testkit::Output("getent passwd ftp anonymous | cut -d: -f1,3,7"),
	          "ftp:21:/sbin/nologin\nanonymous:21:/sbin/nologin\n");
	EXPECT_EQ(testkit::Output("getent group ftp"), "ftp:x:21:nobody,ftp,nobody\n");
}

// A failed ftp step rolls the flash back with 17 and makes no copy: an ordinary "ftp"
// whose SMB password line cannot be read cannot be copied whole, and a copy that cannot
// be created takes no password (ftp1 is Ftp1's name, whose password stays its own).
TEST_F(AccountMigration, FailedFtpStepRollsTheFlashBack)
{
	struct Case {
		const char *name;
		std::string smbpasswd;
		bool plantDumpTemporary; // the user dump's temporary is taken
		const char *logged;
	} cases[] = {
		{"SMB line unreadable", "ftp:1030:not a line of hashes\n", false,
		 "Failed to ZEPAUserGetSmbPasswd() user [ftp]."},
		{"copy not created",
		 "ftp:1030:" + std::string(kLM) + ":" + kNT + ":[U          ]:LCT-5F000000:\n"
		 "Ftp1:1031:AAD3B435B51404EEAAD3B435B51404EE:31D6CFE0D16AE931B73C59D7E0C089C0:"
		 "[U          ]:LCT-5F000001:\n",
		 true, "Failed to ZEPAUserSet() user [ftp2]."},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		FromBuild(229);
		log_.Clear();
		testkit::WriteFile("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n"
		                                  "ftp:x:1030:100::/home/ftp:/bin/sh\n"
		                                  "Ftp1:x:1031:100::/home/Ftp1:/bin/sh\n");
		const std::string shadow = "root:*:19000:0:99999:7:::\n"
		                           "ftp:$1$ffffffff$K1mHgqVAz1Z/YsHgZkEk00:19000:0:99999:7:::\n"
		                           "Ftp1:$1$11111111$fHqHDSxgcDE3Q2s4Pnf.U.:19000:0:99999:7:::\n";
		testkit::WriteFile("/etc/shadow", shadow, 0600);
		testkit::WriteFile("/etc/group", "root:x:0:\nusers:x:100:\n");
		testkit::WriteFile("/etc/zepauser.conf", "");
		testkit::WriteFile(kSmbPasswd, c.smbpasswd, 0600);
		if (c.plantDumpTemporary)
			testkit::MakeDirs("/etc/passwd.tmp/taken");
		const std::string oldFlash = ap::Flash();
		testkit::WriteFile(std::string(upd::kPackageDir) + "/zImage", std::string(0x300, 'Z'));

		EXPECT_EQ(Run(), 17);
		EXPECT_EQ(Read(upd::kProgress), "C:-17:      ");
		EXPECT_EQ(ap::Flash(), oldFlash);
		EXPECT_EQ(Logged("updater (", std::string(") ") + c.logged), 1);
		EXPECT_EQ(Logged("updater (", ") Failed to add ftp user/group."), 1);
		EXPECT_EQ(Logged("updater (", ") Failed to ZEPAUserSetPasswd() user [ftp]."), 0);
		// No copy, no system ftp account, and every password as it was.
		EXPECT_EQ(testkit::Output("getent passwd ftp ftp2 | cut -d: -f1,3"), "ftp:1030\n");
		EXPECT_EQ(Read(kSmbPasswd), c.smbpasswd);
		EXPECT_NE(Read("/etc/shadow").find(shadow), std::string::npos);
		rmdir("/etc/passwd.tmp/taken");
		rmdir("/etc/passwd.tmp");
	}
}

// While another process keeps the passwd lock past the account steps' bound, /etc/passwd
// and /etc/zepauser.conf stay as they were, the system accounts go in without the locks,
// the passing of the bound is logged, and the update still succeeds. The updater's sleeps
// return at once under strace, so the bound passes in no time.
TEST_F(AccountMigration, PasswdLockHeldElsewhereKeepsTheFiles)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would trace qemu-user, and the bound would pass in real time";
#endif
	FromBuild(700);
	const std::string passwd = "root:x:0:0:root:/root:/bin/sh\n"
	                           "bob:x:1030:100:Bob:/volume1/bob:/bin/sh\n";
	testkit::WriteFile("/etc/passwd", passwd);
	testkit::WriteFile("/etc/shadow", "root:*:19000:0:99999:7:::\nbob:*:19000:0:99999:7:::\n",
	                   0600);
	testkit::WriteFile("/etc/group", "root:x:0:\nusers:x:100:\n");
	testkit::WriteFile("/etc/zepauser.conf", "bob:7:bob@example.com\n");
	testkit::WriteFile(kSmbPasswd, "", 0600);
	testkit::MakeDirs("/tmp/lock");
	testkit::HeldLock peer("/tmp/lock/lock_pw", true);
	const std::string updater = std::string(upd::kPackageDir) + "/updater";
	unlink(updater.c_str());
	ASSERT_EQ(symlink(ZEPA_UPDATER_PATH, updater.c_str()), 0);

	const time_t start = time(nullptr);
	EXPECT_EQ(testkit::RunTraced({"-f", "-o", "/dev/null", "-e", "trace=clock_nanosleep,nanosleep",
	                              "-e", "inject=clock_nanosleep,nanosleep:retval=0"},
	                             updater),
	          0);
	EXPECT_LT(time(nullptr) - start, 30);
	EXPECT_EQ(Logged("updater:", " the account locks were held elsewhere for 60 seconds; the "
	                             "account steps go on as they can"),
	          1);
	EXPECT_EQ(Read("/etc/passwd"), "dovecot:x:143:143:Dovecot User:/nonexist:/sbin/nologin\n"
	                               "postfix:x:125:125:Postfix User:/nonexist:/sbin/nologin\n" +
	                                   passwd);
	EXPECT_EQ(Read("/etc/zepauser.conf"), "bob:7:bob@example.com\n");
	EXPECT_EQ(Logged("updater(", ") Rewrite /etc/passwd user home failed."), 1);
	EXPECT_EQ(Logged("updater(", ") Create /etc/zepauser failed."), 1);
	EXPECT_EQ(testkit::Output("ls /etc | grep -c 'passwd\\.\\|zepauser\\.conf\\.'"), "0\n");
}

// A system account goes in whole or not at all: when its shadow line cannot be added,
// its passwd line is taken out again, and the failed ftp step rolls the flash back.
TEST_F(AccountMigration, AnAccountIsAddedWholeOrNotAtAll)
{
	FromBuild(229);
	const std::string passwd = "root:x:0:0:root:/root:/bin/sh\n";
	testkit::WriteFile("/etc/passwd", passwd);
	testkit::MakeDirs("/etc/shadow"); // cannot be rewritten
	testkit::WriteFile("/etc/group", "root:x:0:\n");
	testkit::WriteFile("/etc/zepauser.conf", "");
	testkit::WriteFile(kSmbPasswd, "", 0600);

	EXPECT_EQ(Run(), 17);
	EXPECT_EQ(Read("/etc/passwd"), passwd);
	EXPECT_EQ(Logged("updater (", ") Failed to MOLBFileAddLine in to /etc/shadow."), 1);
	EXPECT_EQ(Logged("updater:", " Failed to MOLBFileAddLine in to /etc/shadow."), 1);
	EXPECT_EQ(Logged("updater (", ") Failed to add ftp user/group."), 1);
	EXPECT_EQ(Logged("updater(", ") Create postrel users failed."), 1);
}

} // namespace
