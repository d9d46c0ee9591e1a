// The migrations of the configuration phase against what users and faults leave: an
// ordinary "ftp" user without an SMB line, an updater killed at each file replacement and
// run again, names and texts that users chose reaching the account files and the
// configuration backups, links planted where the steps write.
#include <crypt.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "account_fixture.h"
#include "appliance.h"
#include "testkit.h"
#include "molb_error.h"
#include "samba_probe.h"
#include "updater.h"
#include "updater_run.h"
#include "zepa_user.h"

namespace {

namespace ap = testkit::appliance;
namespace upd = testkit::updater;

const char kSmbPasswd[] = "/usr/zepa/etc/private/smbpasswd";
const char kFtpCrypt[] = "$1$ffffffff$K1mHgqVAz1Z/YsHgZkEk00";
const char kNoSmbHash[] = "XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX";

using testkit::accounts::Lines;
using testkit::accounts::Read;

// name -> the rest of its line, for the entries of an account file.
std::map<std::string, std::vector<std::string>> Entries(const std::string &path)
{
	std::map<std::string, std::vector<std::string>> out;
	for (const std::string &line : Lines(Read(path))) {
		size_t colon = line.find(':');
		if (line.empty() || line[0] == '#' || colon == std::string::npos)
			continue;
		out[line.substr(0, colon)].push_back(line.substr(colon + 1));
	}
	return out;
}

// Names held twice in a file in any letter case, as the indexes file them.
std::string Duplicates(const std::string &path)
{
	std::set<std::string> seen;
	std::string dup;
	for (const auto &[name, rest] : Entries(path)) {
		std::string key = name;
		std::transform(key.begin(), key.end(), key.begin(), ::toupper);
		if (rest.size() > 1 || !seen.insert(key).second)
			dup += name + " ";
	}
	return dup;
}

std::string Field(const std::string &rest, int n)
{
	size_t at = 0;
	for (int i = 0; i < n && at != std::string::npos; i++)
		at = rest.find(':', at) + 1;
	return rest.substr(at, rest.find(':', at) - at);
}

class MigrationAttack : public testing::Test {
protected:
	testkit::Syslog log_;

	void SetUp() override
	{
		testkit::MakeDirs("/initrd");
		testkit::MakeDirs("/usr/zepa/etc/private");
		testkit::MakeDirs("/usr/zepa/etc/rc.d");
		testkit::WriteFile("/etc/nsswitch.conf", "passwd: files\ngroup: files\nshadow: files\n");
		testkit::WriteFile("/etc/group_desc", "");
		testkit::WriteFile("/usr/zepa/etc/smb.conf", "[global]\n\tsecurity=user\n");
	}

	// An old build of the ftp era: every account step of the configuration phase runs.
	static void OldBuild()
	{
		upd::LayTovlinFlash();
		ap::Set("kernel", "mtd_buffer free\n");
		testkit::WriteFile("/proc/sys/kernel/zepa_hw_version", "2.0-q\n");
		upd::Keys installed = upd::InstalledVersion(), package = upd::PackageVersion();
		installed["buildnumber"] = "229";
		package["buildnumber"] = "900";
		upd::LayOut(installed, upd::InstalledInfo(), package);
		testkit::WriteFile("/etc/zepainfo.conf", "");
		testkit::Shell("rm -f /tmp/.db.* /tmp/update.* /var/log/zepa*.log");
	}

	static int Run()
	{
		unlink(upd::kProgress);
		return upd::Run(std::string(upd::kPackageDir) + "/updater").status;
	}

	// Runs the updater under strace with the given options; the exit code, or -1 when a
	// signal ended it.
	static int Traced(const std::vector<std::string> &options)
	{
		const std::string program = std::string(upd::kPackageDir) + "/updater";
		unlink(program.c_str());
		if (symlink(ZEPA_UPDATER_PATH, program.c_str()) != 0)
			return -2;
		unlink(upd::kProgress);
		return testkit::RunTraced(options, program);
	}

	// pwck and grpck find no fault in the entries (comments and domain entries aside).
	static void JudgedByTheTools()
	{
		EXPECT_EQ(testkit::Shell("grep -v -e '^#' -e '\\\\' /etc/passwd | grep : > /tmp/p && "
		                         "grep -v '^#' /etc/shadow > /tmp/s && "
		                         "pwck -r -q /tmp/p /tmp/s > /tmp/pwck.out 2>&1"),
		          0)
			<< Read("/tmp/pwck.out") << Read("/etc/passwd") << Read("/etc/shadow");
		EXPECT_EQ(testkit::Shell("grep -v '^#' /etc/group > /tmp/g && grpck -r /tmp/g > /tmp/grpck.out 2>&1"), 0)
			<< Read("/tmp/grpck.out") << Read("/etc/group");
	}
};

// An ordinary "ftp" user without an SMB line, as any user made before SMB passwords were
// kept, is copied with its password; the copy's SMB hashes match no password, so it
// opens neither with an empty one nor with that of the unknown password it was made with.
TEST_F(MigrationAttack, UserWithoutSmbLineIsCopied)
{
	OldBuild();
	testkit::WriteFile("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n"
	                                  "ftp:x:1030:100:Ftp club:/home/ftp:/bin/sh\n"
	                                  "bob:x:1031:100:Bob:/home/bob:/bin/sh\n"
	                                  "nobody:x:65534:65534:nobody:/nonexistent:/bin/false\n");
	testkit::WriteFile("/etc/shadow",
	                   "root:*:19000:0:99999:7:::\n"
	                   "ftp:" + std::string(kFtpCrypt) + ":19000:0:99999:7:::\n"
	                   "bob:$1$bbbbbbbb$K1mHgqVAz1Z/YsHgZkEk00:19000:0:99999:7:::\n"
	                   "nobody:*:19000:0:99999:7:::\n",
	                   0600);
	testkit::WriteFile("/etc/group", "root:x:0:\nusers:x:100:\n");
	testkit::WriteFile("/etc/zepauser.conf", "");
	const std::string bobSmb = "bob:1031:E52CAC67419A9A224A3B108F3FA6CB6D:"
	                           "8846F7EAEE8FB117AD06BDD830B7586C:[U          ]:LCT-5F000000:\n";
	testkit::WriteFile(kSmbPasswd, bobSmb, 0600);

	ASSERT_EQ(Run(), 0) << Read(upd::kProgress);
	EXPECT_EQ(testkit::Output("getent passwd ftp ftp1 | cut -d: -f1,4,5"),
	          "ftp:100:Ftp club\nftp1:100:Ftp club\n");
	auto shadow = Entries("/etc/shadow");
	ASSERT_EQ(shadow["ftp1"].size(), 1u);
	EXPECT_EQ(Field(shadow["ftp1"][0], 0), kFtpCrypt);
	auto smb = Entries(kSmbPasswd);
	ASSERT_EQ(smb["ftp1"].size(), 1u);
	EXPECT_EQ(Field(smb["ftp1"][0], 1), kNoSmbHash);
	EXPECT_EQ(Field(smb["ftp1"][0], 2), kNoSmbHash);
	EXPECT_TRUE(smb["ftp"].empty()); // the old account as it was
	EXPECT_NE(Read(kSmbPasswd).find(bobSmb), std::string::npos);
	JudgedByTheTools();
	// Samba takes the copy as an account that no SMB password opens
	const auto listed = testkit::samba::PdbeditList(kSmbPasswd);
	ASSERT_TRUE(listed.has_value());
	EXPECT_NE(("\n" + *listed).find("\nftp1:"), std::string::npos) << *listed;
	EXPECT_NE(listed->find(std::string(":") + kNoSmbHash + ":"), std::string::npos) << *listed;
}

// An updater killed as it replaces any file of the configuration phase, then run again
// from the same package: every account stays with its password, none is added twice or
// opens with an empty password, and the files are whole for pwck and grpck. The kill
// points are shared among the shards (each kill costs two updates), so that each case ends
// within half its time-out on a loaded machine, in the sanitizer build too.
constexpr int kShards = 8;

class MigrationKill : public MigrationAttack, public testing::WithParamInterface<int> {};

TEST_P(MigrationKill, KilledAtEachReplacementThenRunAgain)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the updater";
#endif
	const std::string passwd = "root:x:0:0:root:/root:/bin/sh\n"
	                           "admin:x:1024:100:System default user:/home/admin:/bin/sh\n"
	                           "ftp:x:1030:100:Ftp club:/home/ftp:/bin/sh\n"
	                           "Alice:x:1031:100:Alice:/home/Alice:/bin/sh\n"
	                           "postfix:x:1032:100:Mail fan:/home/postfix:/bin/sh\n"
	                           "nobody:x:65534:65534:nobody:/nonexistent:/bin/false\n";
	const std::string shadow =
		"root:*:19000:0:99999:7:::\n"
		"admin:$1$abcdefgh$J7iF4PLH7/jDMTiFG6hPZ1:19000:0:99999:7:::\n"
		"ftp:" + std::string(kFtpCrypt) + ":19000:0:99999:7:::\n"
		"Alice:$1$12345678$fHqHDSxgcDE3Q2s4Pnf.U.:19000:0:99999:7::20000:\n"
		"postfix:$1$pppppppp$K1mHgqVAz1Z/YsHgZkEk00:19000:0:99999:7:::\n"
		"nobody:*:19000:0:99999:7:::\n";
	const std::string smb =
		"ftp:1030:E52CAC67419A9A224A3B108F3FA6CB6D:8846F7EAEE8FB117AD06BDD830B7586C:"
		"[U          ]:LCT-5F000000:\n"
		"Alice:1031:E52CAC67419A9A224A3B108F3FA6CB6D:8846F7EAEE8FB117AD06BDD830B7586C:"
		"[U          ]:LCT-5F000001:\n";
	auto lay = [&] {
		OldBuild();
		testkit::Shell("rm -rf /volume1/upd@te/b@ckup* /etc/*.tmp /etc/*.XXXXXX");
		testkit::WriteFile("/etc/passwd", passwd);
		testkit::WriteFile("/etc/shadow", shadow, 0600);
		testkit::WriteFile("/etc/group", "root:x:0:\nusers:x:100:\nftp:x:65536:nobody,ftp,nobody\n");
		testkit::WriteFile("/etc/zepauser.conf", "admin:5:\n");
		testkit::WriteFile("/etc/mail", "Alice=\"alice@example.com\"\n");
		testkit::WriteFile(kSmbPasswd, smb, 0600);
	};
	// The renames of one whole update.
	lay();
	ASSERT_EQ(Traced({"-o", "/tmp/trace", "-e", "trace=rename"}), 0);
	const std::vector<std::string> traced = Lines(Read("/tmp/trace"));
	const size_t calls = static_cast<size_t>(std::count_if(
		traced.begin(), traced.end(), [](const std::string &l) { return l.rfind("rename(", 0) == 0; }));
	ASSERT_GT(calls, 5u);
	testkit::WriteFile("/tmp/shadow.old", shadow);
	const auto before = Entries("/tmp/shadow.old");

	for (size_t when = 1 + GetParam(); when <= calls; when += kShards) {
		SCOPED_TRACE("killed at rename " + std::to_string(when));
		lay();
		const int first = Traced({"-o", "/dev/null", "-e", "trace=rename", "-e",
		                          "inject=rename:signal=KILL:when=" + std::to_string(when)});
		EXPECT_TRUE(first == -1 || first == 0) << first;
		int rc = Run();
		ASSERT_EQ(rc, 0) << Read(upd::kProgress);
		JudgedByTheTools();
		for (const char *file : {"/etc/passwd", "/etc/shadow", "/etc/group", kSmbPasswd})
			EXPECT_EQ(Duplicates(file), "") << file;
		auto after = Entries("/etc/shadow");
		for (const auto &[name, rest] : before) {
			ASSERT_EQ(after[name].size(), 1u) << name;
			EXPECT_EQ(after[name][0], rest[0]) << name;
		}
		// One copy of ftp holds its password. A copy cut off before it took the password
		// keeps one that nobody knows, and the next run makes another.
		int copies = 0;
		for (const auto &[name, rest] : after) {
			const std::string crypted = Field(rest[0], 0);
			EXPECT_NE(crypted, "") << name;
			if (crypted.rfind("$1$", 0) == 0) {
				EXPECT_STRNE(crypt("", crypted.c_str()), crypted.c_str()) << name;
			}
			if (name.rfind("ftp", 0) == 0 && name.size() > 3 && isdigit(name[3]))
				copies += crypted == kFtpCrypt;
		}
		EXPECT_EQ(copies, 1) << Read("/etc/passwd") << Read("/etc/shadow");
		// At most one copy of the group, which keeps its gid. A run cut off as the group
		// file is replaced leaves the copy in the group index alone, which the next run
		// cannot make again; the group itself stays whole.
		int groupCopies = 0;
		for (const auto &[name, rest] : Entries("/etc/group"))
			groupCopies += name.rfind("ftp", 0) == 0 && Field(rest[0], 1) == "65536";
		EXPECT_LE(groupCopies, 2) << Read("/etc/group"); // "ftp" and its copy
		EXPECT_NE(Read("/etc/group").find("\nftp:x:65536:"), std::string::npos);
	}
}

INSTANTIATE_TEST_SUITE_P(Shard, MigrationKill, testing::Range(0, kShards));

// An update cut off just after it wrote the local set of the old USB backup: the next
// run, which finds the set, still takes the old keys out and moves the schedule, which
// would otherwise go on running a command that the new build no longer has.
TEST_F(MigrationAttack, UsbSetWrittenBeforeAKillStillMovesTheSchedule)
{
	const std::string info = "usbbkpshares=\"music\"\nusbbkpid=\"20080131235900-ZX1\"\n"
	                         "usbbkpresult=\"success\"\nlast_usbbkpid=\"x\"\n";
	const std::string oldLine = "0\t3\t*\t*\t1,3\troot\t/usr/zepa/bin/zepausbbkp\n";
	const std::string newLine =
		"0\t3\t*\t*\t1,3\troot\t/usr/zepa/bin/zepalocalbkp -a \"MyBackupSet\"\n";
	testkit::WriteFile("/etc.defaults/zepainfo.conf", "maxshares=\"64\"\n");
	testkit::WriteFile("/etc/zepainfo.conf", info);
	testkit::WriteFile("/etc/crontab", "SHELL=/bin/sh\n" + oldLine);
	UpdateUSBBackupConfig();
	const std::string set = Read("/etc/zepalocalbkp.conf");
	ASSERT_NE(set.find("[MyBackupSet]"), std::string::npos) << set;
	ASSERT_EQ(Read("/etc/crontab"), "SHELL=/bin/sh\n" + newLine);
	ASSERT_EQ(Read("/etc/zepainfo.conf"), "last_usbbkpid=\"x\"\n");

	// As the cut-off run left them; a set of the user's own does not take the schedule.
	for (bool own : {true, false}) {
		SCOPED_TRACE(own);
		if (!own)
			testkit::WriteFile("/etc/zepalocalbkp.conf", "[Other]\n\tdest_type=\"1\"\n");
		testkit::WriteFile("/etc/zepainfo.conf", info);
		testkit::WriteFile("/etc/crontab", "SHELL=/bin/sh\n" + oldLine);
		UpdateUSBBackupConfig();
		EXPECT_EQ(Read("/etc/crontab"), "SHELL=/bin/sh\n" + (own ? newLine : oldLine));
		EXPECT_EQ(Read("/etc/zepainfo.conf"), own ? "last_usbbkpid=\"x\"\n" : info);
		if (own) {
			EXPECT_EQ(Read("/etc/zepalocalbkp.conf"), set);
		}
	}
}

// The uid counter of /etc/zepauser.conf outlives the file's rewrite: a user made after the
// update does not take the uid of one deleted before, whose files may still be about.
TEST_F(MigrationAttack, UidCounterOutlivesTheUserFile)
{
	testkit::WriteFile("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n"
	                                  "bob:x:1030:100::/h:/bin/sh\n"
	                                  "nobody:x:65534:65534:nobody:/nonexistent:/bin/false\n");
	testkit::WriteFile("/etc/shadow", "root:*:19000:0:99999:7:::\nbob:*:19000:0:99999:7:::\n"
	                                  "nobody:*:19000:0:99999:7:::\n", 0600);
	testkit::WriteFile("/etc/group", "root:x:0:\nusers:x:100:\n");
	testkit::WriteFile(kSmbPasswd, "", 0600);
	testkit::WriteFile("/etc/zepainfo.conf", "codepage=\"enu\"\n");
	// Users up to 1040 were made; those above 1030 are deleted.
	testkit::WriteFile("/etc/zepauser.conf", "#$_@UID__INDEX@_$1040$\nbob:0:\n");

	ASSERT_EQ(UPDTCreateUserConf(), 0);
	EXPECT_EQ(Read("/etc/zepauser.conf"), "#$_@UID__INDEX@_$1040$\nbob:3:\nnobody:3:\n");
	char szName[] = "newcomer", szPasswd[] = "secret";
	ZEPAUSER user = {};
	user.szName = szName;
	user.szPasswd = szPasswd;
	user.uid = -1;
	user.gid = 100;
	ASSERT_EQ(ZEPAUserSet(nullptr, &user), 0) << MOLBErrorGet();
	EXPECT_EQ(testkit::Output("getent passwd newcomer | cut -d: -f3"), "1041\n");
}

// Names and mail addresses that users chose reach /etc/zepauser.conf as text only: each
// user's own address (not that of a name it begins), one line per user, and a ':' in an
// address gives nobody another privilege.
TEST_F(MigrationAttack, UserFileTakesChosenTextsAsText)
{
	testkit::WriteFile("/etc/zepainfo.conf", "download_enabled=\"no\"\n");
	testkit::WriteFile("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n"
	                                  "bo:x:1030:100::/h:/bin/sh\n"
	                                  "bob:x:1031:100::/h:/bin/sh\n"
	                                  "pct%s%n:x:1032:100::/h:/bin/sh\n"
	                                  "sh$(touch /tmp/pwned):x:1033:100::/h:/bin/sh\n");
	testkit::WriteFile("/etc/shadow", "root:*:19000:0:99999:7:::\n"
	                                  "bo:*:19000:0:99999:7:::\n"
	                                  "bob:*:19000:0:99999:7:::\n"
	                                  "pct%s%n:*:19000:0:99999:7:::\n"
	                                  "sh$(touch /tmp/pwned):*:19000:0:99999:7:::\n",
	                   0600);
	testkit::WriteFile("/etc/group", "root:x:0:\nusers:x:100:\n");
	testkit::WriteFile("/etc/zepauser.conf", "");
	testkit::WriteFile(kSmbPasswd, "", 0600);
	testkit::WriteFile("/etc/mail", "bob=\"b:11:x%n%s@example.com\"\n"
	                                "pct%s%n=\"p@example.com\"\n"
	                                "sh$(touch /tmp/pwned)=\"$(reboot)@example.com\"\n");

	ASSERT_EQ(UPDTCreateUserConf(), 0);
	EXPECT_EQ(Read("/etc/zepauser.conf"), "bo:3:\n"
	                                      "bob:3:b:11:x%n%s@example.com\n"
	                                      "pct%s%n:3:p@example.com\n"
	                                      "sh$(touch /tmp/pwned):3:$(reboot)@example.com\n");
	EXPECT_FALSE(testkit::Exists("/tmp/pwned"));
	ZEPAUSER *pUser = nullptr;
	ASSERT_EQ(ZEPAUserGet("bob", &pUser), 0);
	EXPECT_EQ(pUser->privilege, 3);
	ZEPAUserFree(pUser);
}

// The move of the configuration backups alone, for a run of this program under strace.
const testkit::Child kMoveChild("MoveConfigBackups", [](const std::string &) {
	MoveNetBackupConfig();
	return 0;
});

// The owner of a backup set's folder swaps the "@app" just made for a link to a file of
// root's while the move is held between making it and what follows: the file keeps its
// mode and nothing is moved.
TEST(MigrationAttackRace, AppFolderSwappedForALinkWhileTheMoveRuns)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the move";
#endif
	const std::string dir = "/var/services/NetBackup/office";
	testkit::MakeDirs(dir);
	testkit::WriteFile(dir + "/configbackup.cfz", "cfz");
	testkit::WriteFile("/etc/victim", "root's", 0600);
	const std::string self = testkit::Self();
	ASSERT_FALSE(self.empty());
	pid_t pid = fork();
	if (pid == 0) {
		int null = open("/dev/null", O_WRONLY);
		dup2(null, STDOUT_FILENO);
		dup2(null, STDERR_FILENO);
		// LeakSanitizer refuses to run under ptrace.
		const char *asan = getenv("ASAN_OPTIONS");
		setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
		execl("/usr/bin/strace", "strace", "-qq", "-o", "/dev/null", "-e", "trace=renameat2",
		      "-e", "inject=renameat2:delay_exit=1500000:when=1", self.c_str(),
		      "--child", "MoveConfigBackups", (char *)nullptr);
		_exit(127);
	}
	ASSERT_GT(pid, 0);
	struct stat st;
	bool swapped = false;
	for (int i = 0; i < 1000 && !swapped; i++) {
		if (lstat((dir + "/@app").c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
			swapped = rename((dir + "/@app").c_str(), (dir + "/@app.made").c_str()) == 0 &&
			          symlink("/etc/victim", (dir + "/@app").c_str()) == 0;
		} else {
			usleep(5000);
		}
	}
	int status = 0;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
	ASSERT_TRUE(swapped);
	ASSERT_EQ(stat("/etc/victim", &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0600u);
	EXPECT_EQ(Read("/etc/victim"), "root's");
	EXPECT_EQ(Read(dir + "/configbackup.cfz"), "cfz");
}

} // namespace
