// User changes: created, modified and renamed users through the indexes and the dump,
// renames carried into share lists, groups, home folders and the FTP chroot list, the
// rsync accounts judged by a real daemon, and failures that leave the files as they were.
#include <crypt.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "fault_sim.h"
#include "molb_error.h"
#include "molb_string.h"
#include "rsync_daemon.h"
#include "account_fixture.h"
#include "testkit.h"
#include "zepa_crypt_str.h"
#include "zepa_group.h"
#include "zepa_netbkp.h"
#include "zepa_share.h"
#include "zepa_user.h"

namespace {

using testkit::ReadFile;
using testkit::Shell;
using testkit::WriteFile;
using testkit::accounts::RsyncSecret;

const char kPasswd[] =
	"root:x:0:0:root:/root:/bin/sh\n"
	"admin:x:1024:100:System default user:/var/services/homes/admin:/bin/sh\n"
	"guest:x:1025:100:Guest:/nonexist:/bin/false\n"
	"Alice:x:1026:100:Alice:/var/services/homes/Alice:/bin/sh\n"
	"bob:x:1030:100:Bob:/var/services/homes/bob:/bin/sh\n"
	"rsync:x:1031:100:Rsync:/var/services/homes/rsync:/bin/sh\n"
	"nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n";
const char kShadow[] =
	"root:*:19000:0:99999:7:::\n"
	"admin:$1$abcdefgh$J7iF4PLH7/jDMTiFG6hPZ1:19000:0:99999:7:::\n"
	"guest:*:19000:0:99999:7:::\n"
	"Alice:$1$12345678$fHqHDSxgcDE3Q2s4Pnf.U.:19000:0:99999:7::20000:\n"
	"bob:$1$bbbbbbbb$K1mHgqVAz1Z/YsHgZkEk00:19000:0:99999:7:::\n"
	"rsync:$1$rrrrrrrr$K1mHgqVAz1Z/YsHgZkEk00:19000:0:99999:7:::\n"
	"nobody:*:19000:0:99999:7:::\n";
const char kMisc[] =
	"#$_@UID__INDEX@_$1031$\n"
	"# record user misc, format \"user_name:user_privilege:user_mail\"\n";
const char kSmbPasswd[] =
	"admin:1024:E52CAC67419A9A224A3B108F3FA6CB6D:8846F7EAEE8FB117AD06BDD830B7586C:[U          ]:LCT-5F000000:\n"
	"Alice:1026:AAD3B435B51404EEAAD3B435B51404EE:31D6CFE0D16AE931B73C59D7E0C089C0:[U          ]:LCT-5F000001:\n"
	"bob:1030:E52CAC67419A9A224A3B108F3FA6CB6D:8846F7EAEE8FB117AD06BDD830B7586C:[U          ]:LCT-5F000002:\n"
	"rsync:1031:E52CAC67419A9A224A3B108F3FA6CB6D:8846F7EAEE8FB117AD06BDD830B7586C:[U          ]:LCT-5F000003:\n";
const char kGroup[] =
	"#$_@GID__INDEX@_$65538$\n"
	"users:x:100:\n"
	"smmsp:x:25:admin,rsync\n"
	"staff:x:65537:nobody,Alice,bob,nobody\n";
const char kSmbConf[] =
	"[global]\n\tsecurity=user\n\tworkgroup=ZEPA\n"
	"[homes]\n\tpath=/volume1/homes\n"
	"[docs]\n\tpath=/volume1/docs\n\twrite list=bob,Alice\n\tread list=@staff,bob\n";

const char *const kAccountFiles[] = {"/etc/passwd", "/etc/shadow", "/etc/zepauser.conf",
                                     "/usr/zepa/etc/private/smbpasswd", "/etc/group",
                                     "/usr/zepa/etc/smb.conf", "/usr/zepa/etc/ftpchroot.conf"};

void SetMtime(const char *path, time_t seconds)
{
	struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
	utimensat(AT_FDCWD, path, times, AT_SYMLINK_NOFOLLOW);
}

// The box as the user pages find it; with fresh indexes every index is built first.
void Lay(bool freshIndexes)
{
	for (const char *dir : {"/usr/zepa/etc/private", "/volume1/homes/bob", "/volume1/docs",
	                        "/etc.defaults", "/var/lib/samba", "/var/cache/samba", "/run/samba"})
		testkit::MakeDirs(dir);
	testkit::accounts::WriteAccounts({kPasswd, kShadow, kMisc, kSmbPasswd, kGroup, "staff:all of us\n",
	                                  kSmbConf, "bob\nAlice\n",
	                                  "codepage=\"enu\"\nrunsamba=\"yes\"\n",
	                                  "maxaccounts=\"2048\"\n"});
	for (const char *path : kAccountFiles)
		SetMtime(path, 1700000000);
	Shell("rm -f /tmp/.db.*");
	if (freshIndexes) {
		ZEPAUSER *u = nullptr;
		ASSERT_EQ(0, ZEPAUserGet("bob", &u));
		ZEPAUserFree(u);
		ZEPASHARE *s = nullptr;
		ASSERT_EQ(0, ZEPAShareGet("docs", &s));
		ZEPAShareFree(s);
		ZEPAGROUP *g = nullptr;
		ASSERT_EQ(0, ZEPAGroupGet("staff", &g));
		ZEPAGroupFree(g);
	}
}

std::map<std::string, std::string> Snapshot()
{
	return testkit::accounts::Snapshot(kAccountFiles);
}

// pwck and grpck judge the account files. The group file's first line is the system's
// own gid counter, which grpck does not know: that one line is left out.
void ExpectJudged()
{
	EXPECT_EQ(0, Shell("pwck -r -q /etc/passwd /etc/shadow >/tmp/pwck.out 2>&1"))
		<< ReadFile("/tmp/pwck.out").value_or("") << ReadFile("/etc/passwd").value_or("");
	std::string group = ReadFile("/etc/group").value_or("");
	ASSERT_EQ(0u, group.rfind("#$_@GID__INDEX@_$", 0)) << group;
	WriteFile("/tmp/group.body", group.substr(group.find('\n') + 1));
	EXPECT_EQ(0, Shell("grpck -r /tmp/group.body >/tmp/grpck.out 2>&1"))
		<< ReadFile("/tmp/grpck.out").value_or("") << group;
}

bool HasLine(const std::string &path, const std::string &prefix)
{
	std::string text = "\n" + ReadFile(path).value_or("");
	return text.find("\n" + prefix) != std::string::npos;
}

using User = testkit::accounts::UserRecord;

std::string StoredCrypt(const char *name)
{
	ZEPAUSER *u = nullptr;
	if (ZEPAUserGet(name, &u) != 0)
		return "";
	std::string out = u->szPasswd;
	ZEPAUserFree(u);
	return out;
}

class UserSet : public ::testing::TestWithParam<bool> {};

TEST_P(UserSet, CreateModifyRenameSingly)
{
	Lay(GetParam());
	testkit::Syslog log;
	struct stat before {};
	ASSERT_EQ(0, stat("/volume1/homes/bob", &before));

	User dave("dave", "Sec ret-1");
	ASSERT_EQ(0, ZEPAUserSet(nullptr, &dave.u)) << std::hex << MOLBErrorGet();
	EXPECT_EQ(1032, dave.u.uid) << "the next free uid is written back";
	EXPECT_EQ(100, dave.u.gid);
	EXPECT_TRUE(HasLine("/etc/passwd", "dave:x:1032:100:"));
	EXPECT_TRUE(HasLine("/usr/zepa/etc/private/smbpasswd", "dave:1032:"));
	EXPECT_NE(std::string::npos, ReadFile("/etc/zepauser.conf").value().find("$1032$"));
	std::string crypt1 = StoredCrypt("dave");
	EXPECT_STREQ(crypt1.c_str(), crypt("Sec ret-1", crypt1.c_str()));
	struct stat home {};
	ASSERT_EQ(0, lstat("/volume1/homes/dave", &home));
	EXPECT_TRUE(S_ISDIR(home.st_mode));
	EXPECT_EQ(1032u, home.st_uid);
	EXPECT_EQ(100u, home.st_gid);
	ExpectJudged();

	// the same password as read back keeps the stored material; a new one replaces it
	User same("dave", crypt1, 1032, 100);
	ASSERT_EQ(0, ZEPAUserSet(const_cast<char *>("dave"), &same.u));
	EXPECT_EQ(crypt1, StoredCrypt("dave"));
	User changed("dave", "n3w pass", -1, -1);
	ASSERT_EQ(0, ZEPAUserSet(const_cast<char *>("DAVE"), &changed.u));
	EXPECT_EQ(1032, changed.u.uid) << "an unset uid keeps the stored one";
	std::string crypt2 = StoredCrypt("dave");
	EXPECT_NE(crypt1, crypt2);
	EXPECT_STREQ(crypt2.c_str(), crypt("n3w pass", crypt2.c_str()));
	ExpectJudged();

	// a rename reaches every list, the home folder and the chroot list
	User robert("Robert", "x", 1030, 100);
	ASSERT_EQ(0, ZEPAUserSet(const_cast<char *>("bob"), &robert.u)) << std::hex << MOLBErrorGet();
	EXPECT_FALSE(HasLine("/etc/passwd", "bob:"));
	EXPECT_TRUE(HasLine("/etc/passwd", "Robert:x:1030:100::/var/services/homes/Robert:"));
	EXPECT_TRUE(HasLine("/usr/zepa/etc/private/smbpasswd", "Robert:1030:"));
	std::string group = ReadFile("/etc/group").value();
	EXPECT_NE(std::string::npos, group.find("staff:x:65537:nobody,Alice,Robert,nobody\n")) << group;
	std::string conf = ReadFile("/usr/zepa/etc/smb.conf").value();
	EXPECT_EQ(std::string::npos, conf.find("bob")) << conf;
	EXPECT_NE(std::string::npos, conf.find("Robert,Alice")) << conf;
	EXPECT_EQ("Alice\nRobert\n", ReadFile("/usr/zepa/etc/ftpchroot.conf").value_or(""));
	struct stat moved {};
	ASSERT_EQ(0, stat("/volume1/homes/Robert", &moved));
	EXPECT_EQ(before.st_ino, moved.st_ino);
	EXPECT_FALSE(testkit::Exists("/volume1/homes/bob"));
	ExpectJudged();
	EXPECT_EQ(0, Shell("testparm -s /usr/zepa/etc/smb.conf >/tmp/testparm.out 2>&1"))
		<< ReadFile("/tmp/testparm.out").value_or("");
	std::string parsed = ReadFile("/tmp/testparm.out").value_or("");
	EXPECT_NE(std::string::npos, parsed.find("write list = nobody Robert Alice nobody")) << parsed;
	EXPECT_NE(std::string::npos, parsed.find("read list = nobody @staff Robert nobody")) << parsed;

	for (const std::string &m : log.Messages())
		for (const char *secret : {"Sec ret-1", "n3w pass"})
			EXPECT_EQ(std::string::npos, m.find(secret)) << m;
}

TEST_P(UserSet, BatchStoresWhatItCanAndRefusesTheRest)
{
	Lay(GetParam());
	User a("erin", "pw-erin"), b("Bob", "pw"), c("alicia", "x", 1026, 100), d("Frank", "pw", 2000, 100),
		e("other", "x", 1026, 100);
	char *olds[] = {nullptr, nullptr, const_cast<char *>("Alice"), nullptr,
	                const_cast<char *>("alice")};
	ZEPAUSER *users[] = {&a.u, &b.u, &c.u, &d.u, &e.u};
	ASSERT_EQ(0, ZEPAUserSetMulti(olds, users, 5)) << std::hex << MOLBErrorGet();
	EXPECT_TRUE(HasLine("/etc/passwd", "erin:x:1032:100:"));
	EXPECT_TRUE(HasLine("/etc/passwd", "alicia:x:1026:100:"));
	EXPECT_TRUE(HasLine("/etc/passwd", "Frank:x:2000:100:"));
	EXPECT_TRUE(HasLine("/etc/passwd", "bob:x:1030:"));
	EXPECT_FALSE(HasLine("/etc/passwd", "Bob:"));
	EXPECT_FALSE(HasLine("/etc/passwd", "other:")) << "a second change of one user is refused";
	EXPECT_FALSE(HasLine("/etc/passwd", "Alice:"));
	EXPECT_NE(std::string::npos, ReadFile("/etc/zepauser.conf").value().find("$1032$"))
		<< "a given uid leaves the counter alone";
	EXPECT_NE(std::string::npos, ReadFile("/etc/group").value().find("nobody,alicia,bob,nobody"));
	EXPECT_EQ("bob\nalicia\n", ReadFile("/usr/zepa/etc/ftpchroot.conf").value_or(""));
	ExpectJudged();

	// a batch of which nothing can be stored changes nothing
	auto snap = Snapshot();
	User x("ERIN", "pw"), y("frank", "pw", -1, -1);
	char *none[] = {nullptr, const_cast<char *>("ghost")};
	ZEPAUSER *refused[] = {&x.u, &y.u};
	MOLBErrorSet(0);
	EXPECT_EQ(-1, ZEPAUserSetMulti(none, refused, 2));
	EXPECT_EQ(snap, Snapshot());

	// calls the pages can make wrongly
	EXPECT_EQ(0, ZEPAUserSetMulti(none, refused, 0));
	MOLBErrorSet(0);
	EXPECT_EQ(-1, ZEPAUserSetMulti(nullptr, refused, 1));
	EXPECT_EQ(MOLB_ERR_BAD_PARAM, MOLBErrorGet());
	MOLBErrorSet(0);
	EXPECT_EQ(-1, ZEPAUserSet(nullptr, nullptr));
	EXPECT_EQ(MOLB_ERR_BAD_PARAM, MOLBErrorGet());
	User bad("evil\nroot", "pw");
	EXPECT_EQ(-1, ZEPAUserSet(nullptr, &bad.u));
	EXPECT_EQ(snap, Snapshot());
}

INSTANTIATE_TEST_SUITE_P(Indexes, UserSet, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "Fresh" : "None"; });

// A link planted where a new home folder goes is not followed by the chown.
TEST(UserSetHome, LinkInPlaceOfTheFolderIsNotFollowed)
{
	Lay(false);
	testkit::MakeDirs("/tmp/target");
	struct stat t0 {};
	ASSERT_EQ(0, stat("/tmp/target", &t0));
	ASSERT_EQ(0, symlink("/tmp/target", "/volume1/homes/eve"));
	User eve("eve", "pw");
	EXPECT_EQ(0, ZEPAUserSet(nullptr, &eve.u));
	struct stat t1 {};
	ASSERT_EQ(0, stat("/tmp/target", &t1));
	EXPECT_EQ(t0.st_uid, t1.st_uid);
	EXPECT_EQ(t0.st_gid, t1.st_gid);
	// a name with a blank moves its folder as one name, with no shell between
	User spaced("bob jr", "x", 1030, 100);
	EXPECT_EQ(0, ZEPAUserSet(const_cast<char *>("bob"), &spaced.u)) << std::hex << MOLBErrorGet();
	EXPECT_TRUE(testkit::Exists("/volume1/homes/bob jr"));
	EXPECT_FALSE(testkit::Exists("/volume1/homes/bob"));
}

// Every write the transaction makes fails once in turn: the call then fails with all
// account files as they were, and the index agrees with them on the next open. One case
// per change and fault site, so that each ends well within its time also under qemu-user.
struct FaultSite {
	int site, err;
};
const FaultSite kFaultSites[] = {{MOLB_FAULT_FSYNC, EIO},
                                 {MOLB_FAULT_FCHOWN, EPERM},
                                 {MOLB_FAULT_FCHMOD, EPERM},
                                 {MOLB_FAULT_FCLOSE, ENOSPC}};

class UserSetFaults : public testing::TestWithParam<std::tuple<bool, int>> {};

TEST_P(UserSetFaults, EachWriteFailingLeavesTheFilesAsTheyWere)
{
	const bool rename = std::get<0>(GetParam());
	const FaultSite &s = kFaultSites[std::get<1>(GetParam())];
	int failures = 0;
	int streak = 0; // successes in a row at the end: every write was reached
	for (int nth = 1; nth <= 88; nth++) {
		Lay(nth % 2 == 0);
		auto before = Snapshot();
		User created("dave", "pw-1"), renamed("Robert", "x", 1030, 100);
		MOLBFaultSimSet(s.site, nth, s.err, 1);
		int rc = rename ? ZEPAUserSet(const_cast<char *>("bob"), &renamed.u)
		                : ZEPAUserSet(nullptr, &created.u);
		MOLBFaultSimReset();
		const char *name = rename ? "Robert" : "dave";
		ZEPAUSER *u = nullptr;
		int found = ZEPAUserGet(name, &u);
		ZEPAUserFree(u);
		SCOPED_TRACE(testing::Message() << "rename " << rename << " site " << s.site
		                                << " nth " << nth);
		if (rc != 0) {
			EXPECT_EQ(before, Snapshot());
			EXPECT_NE(0, found) << "the index shows a user the files do not hold";
		} else {
			EXPECT_TRUE(HasLine("/etc/passwd", std::string(name) + ":x:"));
			EXPECT_EQ(0, found);
			ExpectJudged();
		}
		if (rc == 0 && before == Snapshot())
			ADD_FAILURE() << "success without a change";
		EXPECT_EQ(0, Shell("ls /etc/*.undo /usr/zepa/etc/*.undo /usr/zepa/etc/private/*.undo "
		                   ">/dev/null 2>&1 && exit 1; exit 0"))
			<< "a kept copy was left behind";
		failures += rc != 0;
		streak = rc == 0 ? streak + 1 : 0;
	}
	EXPECT_GT(failures, 0) << "no write of the transaction failed at site " << s.site;
	EXPECT_GE(streak, 12) << "the writes at site " << s.site << " outnumber the cases";
}

INSTANTIATE_TEST_SUITE_P(Shard, UserSetFaults,
                         testing::Combine(testing::Bool(),
                                          testing::Range(0, static_cast<int>(std::size(kFaultSites)))),
                         [](const testing::TestParamInfo<std::tuple<bool, int>> &info) {
	                         return std::string(std::get<0>(info.param) ? "Rename" : "Create") +
	                                "Site" + std::to_string(kFaultSites[std::get<1>(info.param)].site);
                         });

// A real rsync daemon judges the accounts after every change of "admin" and "rsync".
TEST(UserSetRsync, DaemonJudgesEveryChange)
{
	Lay(false);
	testkit::RsyncDaemon daemon;
	WriteFile("/etc/rsyncd.conf", std::string(testkit::RsyncDaemon::kGlobal) +
	                                  testkit::RsyncDaemon::kModule +
	                                  "auth users = rsync\nsecrets file = /etc/rsyncd.secrets\n");
	ASSERT_TRUE(daemon.Start());
	testkit::Syslog log;
	auto set = [](const char *old, User &u) {
		testkit::RsyncDaemon::ClearCalls();
		EXPECT_EQ(0, ZEPAUserSet(const_cast<char *>(old), &u.u)) << u.name << std::hex << MOLBErrorGet();
		EXPECT_TRUE(testkit::RsyncDaemon::Running()) << "the daemon does not run after " << u.name;
	};
	const std::string rs1 = RsyncSecret("Rs-pass1"), adm = RsyncSecret("Adm 2"), rs2 = RsyncSecret("Rs-pass3");

	User rsync("rsync", "Rs-pass1", 1031, 100);
	set("rsync", rsync);
	EXPECT_EQ(0, testkit::RsyncDaemon::Fetch("rsync", rs1));
	EXPECT_EQ(5, testkit::RsyncDaemon::Fetch("rsync", "Rs-pass1"));
	EXPECT_EQ(5, testkit::RsyncDaemon::Fetch("rsync", ""));

	// an unchanged password (the crypt text read back) keeps the stored secret
	User same("rsync", StoredCrypt("rsync"), 1031, 100);
	set("rsync", same);
	EXPECT_EQ(0, testkit::RsyncDaemon::Fetch("rsync", rs1));

	// admin logs in as root; the mail group is left alone
	const std::string smmsp = "smmsp:x:25:admin,rsync\n";
	User admin("admin", "Adm 2", 1024, 100);
	set("admin", admin);
	EXPECT_EQ(0, testkit::RsyncDaemon::Fetch("root", adm));
	EXPECT_EQ(5, testkit::RsyncDaemon::Fetch("admin", adm));
	EXPECT_EQ(0, testkit::RsyncDaemon::Fetch("rsync", rs1));
	EXPECT_NE(std::string::npos, ReadFile("/etc/group").value().find(smmsp));

	// renamed away: no login, no mail-group membership
	User away("backup1", "x", 1031, 100);
	set("rsync", away);
	EXPECT_EQ(5, testkit::RsyncDaemon::Fetch("rsync", rs1));
	EXPECT_EQ(0, testkit::RsyncDaemon::Fetch("root", adm));
	EXPECT_EQ(std::string::npos, ReadFile("/etc/group").value().find("rsync"));
	ExpectJudged();

	// a name that comes in with only a crypt text has no secret to carry: no account,
	// never an empty secret
	User bob("rsync", StoredCrypt("bob"), 1030, 100);
	set("bob", bob);
	EXPECT_EQ(std::string::npos, ReadFile("/etc/rsyncd.secrets").value_or("").find("rsync:"));
	EXPECT_EQ(5, testkit::RsyncDaemon::Fetch("rsync", ""));
	bool logged = false;
	for (const std::string &m : log.Messages())
		logged = logged || m.find("no secret for [rsync], rsync account left unchanged") != std::string::npos;
	EXPECT_TRUE(logged) << "the skipped rsync step is not logged";
	User back("bob", StoredCrypt("rsync"), 1030, 100);
	set("rsync", back);

	// renamed back in with a new password: the account and the membership return
	User in("rsync", "Rs-pass3", 1031, 100);
	set("backup1", in);
	EXPECT_EQ(0, testkit::RsyncDaemon::Fetch("rsync", rs2));
	EXPECT_EQ(5, testkit::RsyncDaemon::Fetch("rsync", rs1));
	EXPECT_NE(std::string::npos, ReadFile("/etc/group").value().find("smmsp:x:25:admin,rsync"));
	ExpectJudged();

	for (const std::string &m : log.Messages())
		for (const char *secret : {"Rs-pass1", "Adm 2", "Rs-pass3"})
			EXPECT_EQ(std::string::npos, m.find(secret)) << m;
	for (const std::string &secret : {rs1, adm, rs2})
		for (const std::string &m : log.Messages())
			EXPECT_EQ(std::string::npos, m.find(secret.substr(0, 13))) << m;
}

// The AFP guest login follows the password of "guest": open without one, closed with one.
TEST(UserSetGuest, AfpGuestLoginFollowsThePassword)
{
	Lay(false);
	const char kAfpd[] = "/usr/zepa/etc/afpd.conf";
	struct Row {
		const char *conf, *passwd, *want;
	} rows[] = {
		{"- -tcp -uamlist uams_noguest.so,uams_dhx.so\n", "", "- -tcp -uamlist uams_guest.so,uams_dhx.so\n"},
		{"- -tcp -uamlist uams_guest.so,uams_dhx.so\n", "pw", "- -tcp -uamlist uams_noguest.so,uams_dhx.so\n"},
		{"- -tcp -noddp\n", "", "- -tcp -noddp\n"},
	};
	for (const Row &r : rows) {
		WriteFile(kAfpd, r.conf);
		User guest("guest", r.passwd, 1025, 100);
		EXPECT_EQ(0, ZEPAUserSet(const_cast<char *>("guest"), &guest.u)) << r.conf;
		EXPECT_EQ(r.want, ReadFile(kAfpd).value_or("")) << r.conf;
		EXPECT_FALSE(testkit::Exists(std::string(kAfpd) + ".tmp"));
	}
}

// A change of letter case only is a rename for every list and the home folder.
TEST(UserSetCase, LetterCaseOnlyIsARename)
{
	Lay(false);
	User bob("Bob", "x", 1030, 100);
	ASSERT_EQ(0, ZEPAUserSet(const_cast<char *>("bob"), &bob.u)) << std::hex << MOLBErrorGet();
	EXPECT_TRUE(HasLine("/etc/passwd", "Bob:x:1030:100::/var/services/homes/Bob:"));
	EXPECT_FALSE(HasLine("/etc/passwd", "bob:"));
	std::string conf = ReadFile("/usr/zepa/etc/smb.conf").value();
	EXPECT_NE(std::string::npos, conf.find("write list=nobody,Bob,Alice,nobody")) << conf;
	EXPECT_NE(std::string::npos, ReadFile("/etc/group").value().find("nobody,Alice,Bob,nobody"));
	EXPECT_EQ("Alice\nBob\n", ReadFile("/usr/zepa/etc/ftpchroot.conf").value_or(""));
	EXPECT_TRUE(testkit::Exists("/volume1/homes/Bob"));
	EXPECT_FALSE(testkit::Exists("/volume1/homes/bob"));
	ExpectJudged();
}

// A change of letter case only is carried everywhere also when the old name is given in
// the new spelling or any other: what the lists hold is the spelling stored.
TEST(UserSetCase, OldNameInAnySpellingRenamesTheStoredOne)
{
	for (const char *given : {"alice", "ALICE", "Alice"}) {
		Lay(false);
		Shell("rm -rf /volume1/homes/alice /volume1/homes/Alice");
		testkit::MakeDirs("/volume1/homes/Alice");
		User alice("alice", "x", 1026, 100);
		ASSERT_EQ(0, ZEPAUserSet(const_cast<char *>(given), &alice.u))
			<< given << std::hex << MOLBErrorGet();
		EXPECT_TRUE(HasLine("/etc/passwd", "alice:x:1026:100::/var/services/homes/alice:")) << given;
		EXPECT_FALSE(HasLine("/etc/passwd", "Alice:")) << given;
		std::string conf = ReadFile("/usr/zepa/etc/smb.conf").value();
		EXPECT_NE(std::string::npos, conf.find("write list=nobody,bob,alice,nobody")) << given << conf;
		std::string group = ReadFile("/etc/group").value();
		EXPECT_NE(std::string::npos, group.find("staff:x:65537:nobody,alice,bob,nobody")) << given << group;
		EXPECT_EQ("bob\nalice\n", ReadFile("/usr/zepa/etc/ftpchroot.conf").value_or("")) << given;
		EXPECT_TRUE(testkit::Exists("/volume1/homes/alice")) << given;
		EXPECT_FALSE(testkit::Exists("/volume1/homes/Alice")) << given;
		ExpectJudged();
	}
}

// Two processes creating users at once: every user lands once, none is lost.
TEST(UserSetConcurrency, TwoWritersLoseNothing)
{
	Lay(false);
	const int kEach = 12;
	pid_t pids[2];
	for (int p = 0; p < 2; p++) {
		pids[p] = fork();
		ASSERT_GE(pids[p], 0);
		if (pids[p] == 0) {
			int bad = 0;
			for (int i = 0; i < kEach; i++) {
				User u("w" + std::to_string(p) + "u" + std::to_string(i), "pw");
				// the locks are polled, not queued: a writer that keeps them busy can make
				// the other give up (0x0400), and a caller tries again
				int rc;
				for (int tries = 0; (rc = ZEPAUserSet(nullptr, &u.u)) != 0 &&
				                    MOLBErrorGet() == MOLB_ERR_LOCK && tries < 50;
				     tries++) {
				}
				if (rc != 0) {
					fprintf(stderr, "user %s: zepaerr=0x%04X\n", u.u.szName, MOLBErrorGet());
					bad++;
				}
			}
			_exit(bad);
		}
	}
	for (pid_t pid : pids) {
		int status = 0;
		ASSERT_EQ(pid, waitpid(pid, &status, 0));
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
	}
	std::string passwd = ReadFile("/etc/passwd").value();
	std::map<std::string, int> uids;
	for (int p = 0; p < 2; p++)
		for (int i = 0; i < kEach; i++) {
			std::string name = "w" + std::to_string(p) + "u" + std::to_string(i) + ":x:";
			size_t at = passwd.find("\n" + name);
			ASSERT_NE(std::string::npos, at) << name;
			EXPECT_EQ(std::string::npos, passwd.find("\n" + name, at + 1)) << name;
			uids[passwd.substr(at + 1 + name.size(), 4)]++;
		}
	EXPECT_EQ(2u * kEach, uids.size()) << "two users got one uid";
	ExpectJudged();
}

TEST(UserSetPasswd, ReplacesTheMaterialOfEachUser)
{
	Lay(false);
	WriteFile("/usr/zepa/etc/private/smbpasswd",
	          std::string(kSmbPasswd).substr(0, std::string(kSmbPasswd).find("rsync:")), 0600);
	const char lm[] = "0123456789ABCDEF0123456789ABCDEF", nt[] = "FEDCBA9876543210FEDCBA9876543210";
	const std::string aliceCrypt = "$1$newsalt1$abcdefghijklmnopqrstuv";
	User alice("Alice", ""), rsync("rsync", ""), broken("bob", "");
	ZEPAUSER *users[] = {&alice.u, &rsync.u, &broken.u};
	char *crypts[] = {const_cast<char *>(aliceCrypt.c_str()), const_cast<char *>("$1$x$y"),
	                  const_cast<char *>("$1$a:b")};
	char *lms[] = {const_cast<char *>(lm), const_cast<char *>(lm), const_cast<char *>(lm)};
	char *nts[] = {const_cast<char *>(nt), const_cast<char *>(nt), const_cast<char *>(nt)};
	ASSERT_EQ(0, ZEPAUserSetPasswd(users, crypts, lms, nts, 3)) << std::hex << MOLBErrorGet();
	EXPECT_TRUE(HasLine("/etc/shadow", "Alice:" + aliceCrypt + ":19000:0:99999:7::20000:\n"));
	EXPECT_TRUE(HasLine("/usr/zepa/etc/private/smbpasswd",
	                    std::string("Alice:1026:") + lm + ":" + nt + ":[U          ]:LCT-5F000001:\n"));
	// no SMB entry: neither line changes; a text that would split its line is refused
	EXPECT_TRUE(HasLine("/etc/shadow", "rsync:$1$rrrrrrrr$"));
	EXPECT_TRUE(HasLine("/etc/shadow", "bob:$1$bbbbbbbb$"));
	ExpectJudged();

	auto snap = Snapshot();
	EXPECT_EQ(-1, ZEPAUserSetPasswd(users + 1, crypts + 1, lms + 1, nts + 1, 1));
	EXPECT_EQ(snap, Snapshot());
	EXPECT_EQ("$1$rrrrrrrr$K1mHgqVAz1Z/YsHgZkEk00", StoredCrypt("rsync"));
	EXPECT_EQ(0, ZEPAUserSetPasswd(users, crypts, lms, nts, 0));
	MOLBErrorSet(0);
	EXPECT_EQ(-1, ZEPAUserSetPasswd(nullptr, crypts, lms, nts, 1));
	EXPECT_EQ(MOLB_ERR_BAD_PARAM, MOLBErrorGet());
}

// A line break or a stray ':' in a user's text is refused as a bad parameter, as every
// other writer refuses them, and nothing is written; the caller reads that code even
// though the download step after the items finds no "support_download".
TEST(UserSetText, BreaksAndColonsAreBadParameters)
{
	Lay(true);
	const auto snap = Snapshot();
	struct Row {
		const char *what;
		const char *old;  // NULL: create
		const char *gecos, *home, *shell, *mail, *passwd;
	} rows[] = {
		{"new user, gecos with a line", nullptr, "x\nroot::0:0:::", "", "", "", "pw"},
		{"new user, shell with a colon", nullptr, "", "", "/bin/sh:x", "", "pw"},
		{"new user, mail with a return", nullptr, "", "", "", "a@b\rc", "pw"},
		{"new user, password with a line", nullptr, "", "", "", "", "pw\n"},
		{"changed user, gecos with a line", "bob", "Bob\nroot::0:0:::", "", "", "", "pw"},
		{"changed user, shell with a colon", "bob", "", "", "/bin/sh:0", "", "pw"},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.what);
		std::string name = r.old ? r.old : "dave", gecos = r.gecos, home = r.home,
		            shell = r.shell, mail = r.mail, passwd = r.passwd;
		ZEPAUSER u{};
		u.szName = name.data();
		u.szPasswd = passwd.data();
		u.uid = u.gid = -1;
		u.szGecos = gecos.data();
		u.szHome = home.data();
		u.szShell = shell.data();
		u.szMail = mail.data();
		MOLBErrorSet(0);
		EXPECT_EQ(-1, ZEPAUserSet(const_cast<char *>(r.old), &u));
		EXPECT_EQ(MOLB_ERR_BAD_PARAM, MOLBErrorGet()) << std::hex << MOLBErrorGet();
		EXPECT_EQ(snap, Snapshot());
	}

	// replaced password material: a text that would split its line
	const char lm[] = "0123456789ABCDEF0123456789ABCDEF", nt[] = "FEDCBA9876543210FEDCBA9876543210";
	User bob("bob", "");
	ZEPAUSER *users[] = {&bob.u};
	for (const char *crypt : {"$1$a:b", "$1$a\nb"}) {
		char *crypts[] = {const_cast<char *>(crypt)};
		char *lms[] = {const_cast<char *>(lm)}, *nts[] = {const_cast<char *>(nt)};
		MOLBErrorSet(0);
		EXPECT_EQ(-1, ZEPAUserSetPasswd(users, crypts, lms, nts, 1)) << crypt;
		EXPECT_EQ(MOLB_ERR_BAD_PARAM, MOLBErrorGet()) << std::hex << MOLBErrorGet();
		EXPECT_EQ(snap, Snapshot());
	}
}

} // namespace
