// The account steps of the configuration phase called one by one: which lines of
// /etc/passwd get a new home folder, a failed rewrite of /etc/passwd or
// /etc/zepauser.conf that leaves the old file, the user index that follows the new files
// within the same second, and an ordinary account left alone or without a free name.
#include <crypt.h>
#include <errno.h>
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "fault_sim.h"
#include "testkit.h"
#include "updater.h"
#include "user_files.h"
#include "zepa_user.h"

namespace {

namespace users = testkit::users;

std::string Read(const std::string &path)
{
	return testkit::ReadFile(path).value_or("<missing>");
}

// Temporaries of a rewrite left in /etc.
std::string Leftovers()
{
	std::string out;
	for (const auto &name : testkit::ListDir("/etc"))
		if (name.rfind("passwd.", 0) == 0 || name.rfind("zepauser.conf.", 0) == 0)
			out += name + " ";
	return out;
}

class AccountSteps : public testing::Test {
protected:
	testkit::Syslog log_;
	void SetUp() override
	{
		testkit::WriteFile("/etc/nsswitch.conf", "passwd: files\ngroup: files\n");
	}
	void TearDown() override { MOLBFaultSimReset(); }
};

TEST_F(AccountSteps, HomeFoldersOfOrdinaryUsersOnly)
{
	struct Row {
		const char *before, *after;
	} rows[] = {
		{"root:x:0:0:root:/root:/bin/sh", nullptr},
		{"# a comment:x:1030:100::/home/c:/bin/sh", nullptr},
		{"sys:x:1023:100::/home/sys:/bin/sh", nullptr},
		{"admin:x:1024:100::/home/admin:/bin/sh",
		 "admin:x:1024:100::/var/services/homes/admin:/bin/sh"},
		{"guest:x:1025:100:Guest:/nonexist:/bin/false", nullptr},
		{"Alice:x:1026:100:Alice;, the first:/home/Alice:/bin/sh",
		 "Alice:x:1026:100:Alice;, the first:/var/services/homes/Alice:/bin/sh"},
		{"zero:x:01030:100::/h:/bin/sh", "zero:x:01030:100::/var/services/homes/zero:/bin/sh"},
		{"nohome:x:1031:100:::/bin/sh", "nohome:x:1031:100::/var/services/homes/nohome:/bin/sh"},
		{"letters:x:10x0:100::/h:/bin/sh", nullptr},
		{"toolarge:x:4294967296:100::/h:/bin/sh", nullptr},
		{"six:x:1032:100::/h", nullptr},
		{"eight:x:1033:100::/h:/bin/sh:more", nullptr},
		{"DOM\\joe:x:-1:-1:::", nullptr},
		{":x:1034:100::/h:/bin/sh", nullptr},
		{"broken line without fields", nullptr},
		{"", nullptr},
	};
	std::string before, after;
	for (const Row &r : rows) {
		before += std::string(r.before) + "\n";
		after += std::string(r.after ? r.after : r.before) + "\n";
	}
	// The last line keeps its missing line end.
	before += "last:x:1040:100::/h:/bin/sh";
	after += "last:x:1040:100::/var/services/homes/last:/bin/sh";
	testkit::WriteFile("/etc/passwd", before, 0644);

	ASSERT_EQ(UPDTRewritePasswdHome(), 0);
	EXPECT_EQ(Read("/etc/passwd"), after);
	struct stat st;
	ASSERT_EQ(stat("/etc/passwd", &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0644u);
	EXPECT_EQ(Leftovers(), "");
	EXPECT_EQ(testkit::Output("getent passwd admin | cut -d: -f6"), "/var/services/homes/admin\n");
}

// Services that do not run as root look names up in /etc/passwd: the new file is
// root's and readable by all, whatever owner and mode the old one had.
TEST_F(AccountSteps, RewrittenPasswdReadableByServices)
{
	struct Row {
		mode_t mode;
		uid_t uid;
		gid_t gid;
	} rows[] = {{0600, 0, 0}, {0640, 0, 100}, {0664, 1024, 100}, {0666, 1024, 100}, {0644, 0, 0}};
	for (const Row &r : rows) {
		SCOPED_TRACE(testing::Message() << std::oct << r.mode << std::dec << " " << r.uid << ":" << r.gid);
		testkit::WriteFile("/etc/passwd",
		                   "root:x:0:0:root:/root:/bin/sh\nadmin:x:1024:100::/home/admin:/bin/sh\n", r.mode);
		ASSERT_EQ(chown("/etc/passwd", r.uid, r.gid), 0);
		ASSERT_EQ(chmod("/etc/passwd", r.mode), 0);

		ASSERT_EQ(UPDTRewritePasswdHome(), 0);
		struct stat st;
		ASSERT_EQ(stat("/etc/passwd", &st), 0);
		EXPECT_EQ(st.st_mode & 07777, 0644u);
		EXPECT_EQ(st.st_uid, 0u);
		EXPECT_EQ(st.st_gid, 0u);
		EXPECT_EQ(testkit::Output("setpriv --reuid=99 --regid=99 --clear-groups getent passwd admin; echo $?"),
		          "admin:x:1024:100::/var/services/homes/admin:/bin/sh\n0\n");
	}
}

// A read that stops early or a copy that cannot be written whole fails the step and
// keeps /etc/passwd as it was.
TEST_F(AccountSteps, FailedPasswdRewriteKeepsTheFile)
{
	const std::string passwd = "root:x:0:0:root:/root:/bin/sh\n"
	                           "bob:x:1030:100:Bob:/volume1/bob:/bin/sh\n";
	for (int site : {MOLB_FAULT_READ, MOLB_FAULT_FSYNC, MOLB_FAULT_FCHOWN, MOLB_FAULT_FCLOSE}) {
		SCOPED_TRACE(site);
		testkit::WriteFile("/etc/passwd", passwd, 0644);
		log_.Clear();
		MOLBFaultSimSet(site, 1, EIO, 1);
		EXPECT_EQ(UPDTRewritePasswdHome(), -1);
		MOLBFaultSimReset();
		EXPECT_EQ(Read("/etc/passwd"), passwd);
		EXPECT_EQ(Leftovers(), "");
		int failed = 0;
		for (const auto &m : log_.Messages())
			failed += testkit::IsSourceMessage(m, "updater(", ") Rewrite /etc/passwd user home failed.");
		EXPECT_EQ(failed, 1);
	}
}

// The file holds the users above the guest with their mail addresses; the user index
// reads the new lines at once, though they were written in the second of its stamp. A
// write that fails keeps the old file whole.
TEST_F(AccountSteps, UserFileReplacedWholeOrNotAtAll)
{
	users::LayAccounts(false);
	testkit::WriteFile("/etc/mail", "Alice=\"alice@example.org\"\nbob=\"bob@example.org\"\n");
	ZEPAUSER *pUser = nullptr;
	ASSERT_EQ(ZEPAUserGet("Alice", &pUser), 0); // the index, stamped now
	EXPECT_EQ(pUser->privilege, 7);
	ZEPAUserFree(pUser);
	pUser = nullptr;

	MOLBFaultSimSet(MOLB_FAULT_FSYNC, 1, EIO, 1);
	EXPECT_EQ(UPDTCreateUserConf(), -1);
	MOLBFaultSimReset();
	EXPECT_EQ(Read("/etc/zepauser.conf"), users::kMisc);

	ASSERT_EQ(UPDTCreateUserConf(), 0);
	const std::string expected = "#$_@UID__INDEX@_$1031$\n" // the uid counter stays
	                             "Alice:3:alice@example.org\n"
	                             "bob:3:bob@example.org\n"
	                             "carol:3:\n"
	                             "Jos\xC3\xA9:3:\n"
	                             "nobody:3:\n";
	EXPECT_EQ(Read("/etc/zepauser.conf"), expected);
	EXPECT_EQ(Leftovers(), "");
	ASSERT_EQ(ZEPAUserGet("Alice", &pUser), 0);
	EXPECT_EQ(pUser->privilege, 3);
	EXPECT_STREQ(pUser->szMail, "alice@example.org");
	ZEPAUserFree(pUser);

	// Builds that never had the file get one; the download privilege is 11.
	unlink("/etc/zepauser.conf");
	testkit::WriteFile("/etc/zepainfo.conf", "download_enabled=\"yes\"\n");
	ASSERT_EQ(UPDTCreateUserConf(), 0);
	EXPECT_EQ(Read("/etc/zepauser.conf").substr(0, 26), "Alice:11:alice@example.org");
}

// Accounts the copy leaves alone, and one for which no free name is left.
TEST_F(AccountSteps, ReservedNameNotCopied)
{
	struct Case {
		const char *name;
		std::string passwd;
		int result;
	} cases[] = {
		{"ftp", "ftp:x:1024:100::/h:/bin/sh\n", 0},
		{"anonymous", "anonymous:x:21:21::/h:/sbin/nologin\n", 0},
		{"ftp", "", 0},
		{"ftp", "ftp:x:1030:100::/h:/bin/sh\n", -1},
	};
	// The last case: ftp1 to ftp127 are taken.
	for (int n = 1; n <= 127; n++)
		cases[3].passwd += "ftp" + std::to_string(n) + ":x:" + std::to_string(2000 + n) +
		                   ":100::/h:/bin/sh\n";
	for (const Case &c : cases) {
		SCOPED_TRACE(c.passwd.substr(0, 30));
		testkit::WriteFile("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n" + c.passwd);
		EXPECT_EQ(RenameReservedUser(c.name), c.result);
		EXPECT_EQ(Read("/etc/passwd"), "root:x:0:0:root:/root:/bin/sh\n" + c.passwd);
		EXPECT_FALSE(testkit::Exists("/tmp/.db.user.name.0844")); // the index never opened
	}
}

// A copy made while one sync after another fails (the first, the second, ...) either
// does not exist or does not open with an empty password; once nothing fails it holds
// the old account's password.
TEST_F(AccountSteps, CopyNeverOpensWithAnEmptyPassword)
{
	const std::string kCrypt = "$1$ffffffff$K1mHgqVAz1Z/YsHgZkEk00";
	bool done = false;
	for (int nth = 1; nth <= 100; nth++) {
		SCOPED_TRACE(nth);
		testkit::Shell("rm -f /tmp/.db.user*");
		users::LayAccounts(false);
		testkit::WriteFile("/etc/passwd", std::string(users::kPasswd) +
		                                      "ftp:x:1040:100:Ftp:/home/ftp:/bin/sh\n");
		testkit::WriteFile("/etc/shadow", std::string(users::kShadow) + "\nftp:" + kCrypt +
		                                      ":19000:0:99999:7:::\n", 0600);
		testkit::WriteFile("/usr/zepa/etc/private/smbpasswd",
		                   std::string(users::kSmbPasswd) +
		                       "ftp:1040:E52CAC67419A9A224A3B108F3FA6CB6D:"
		                       "8846F7EAEE8FB117AD06BDD830B7586C:[U          ]:LCT-5F000000:\n",
		                   0600);
		ZEPAUSER *pOld = nullptr; // the index built before the faults
		ASSERT_EQ(ZEPAUserGet("ftp", &pOld), 0);
		ZEPAUserFree(pOld);
		MOLBFaultSimSet(MOLB_FAULT_FSYNC, nth, EIO, 1);
		int rc = RenameReservedUser("ftp");
		MOLBFaultSimReset();
		ZEPAUSER *pCopy = nullptr;
		if (ZEPAUserGet("ftp1", &pCopy) == 0) {
			const char *szEmpty = crypt("", pCopy->szPasswd);
			EXPECT_STRNE(szEmpty, pCopy->szPasswd);
			if (rc == 0) {
				EXPECT_EQ(pCopy->szPasswd, kCrypt);
				char szLM[33], szNT[33];
				ASSERT_EQ(ZEPAUserGetSmbPasswd("ftp1", szLM, 33, szNT, 33), 0);
				EXPECT_STREQ(szNT, "8846F7EAEE8FB117AD06BDD830B7586C");
			}
			ZEPAUserFree(pCopy);
		}
		done = rc == 0;
	}
	EXPECT_TRUE(done);
}

} // namespace
