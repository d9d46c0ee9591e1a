// An update killed in its fix-ups (before the flash), the old flash booted, then the user
// changes a group, a schedule, a device setting and the eth0 MTU through the library: the
// same package run again ends 0 and every one of those changes stands, also when that run
// is itself killed while it puts the kept files back and a third run finishes it.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "appliance.h"
#include "flash_package.h"
#include "molb_error.h"
#include "molb_file.h"
#include "testkit.h"
#include "updater_run.h"
#include "zepa_backup.h"
#include "zepa_group.h"
#include "zepa_net.h"
#include "zepa_schedule.h"

namespace {

namespace ap = testkit::appliance;
namespace upd = testkit::updater;
using namespace testkit::flash;

const std::string kPackage = upd::kPackageDir;
const char kNetCmd[] = "/usr/zepa/bin/zepanetbkp Nightly";
const char kUsbCmd[] = "/usr/zepa/bin/zepalocalbkp -a \"MyBackupSet\"";

// An appliance of build 660 (USB and network backups to move, a code page to convert, eth0
// at MTU 9000).
const std::pair<const char *, const char *> kFiles[] = {
	{"/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n"
	                "admin:x:1024:100:System default user:/volume1/homes/admin:/bin/sh\n"
	                "alice:x:1026:100:Alice:/volume1/homes/alice:/sbin/nologin\n"
	                "bob:x:1027:100:Bob:/volume1/homes/bob:/sbin/nologin\n"},
	{"/etc/shadow", "root:*:14000:0:99999:7:::\n"
	                "admin:$1$Zq8vNe2r$QWJmrU4Ydd3Dfy6nO8gkr0:14000:0:99999:7:::\n"
	                "alice:$1$k3JfPa9w$3o2Yx4b0cXrVvT0y0m3mS1:14000:0:99999:7:::\n"
	                "bob:$1$Rm2eTq8s$9aPbqvTb0S6b8o1m0NwVb/:14000:0:99999:7:::\n"},
	{"/etc/group", "root:x:0:\nusers:x:100:\nphotographers:x:1028:alice\n"},
	{"/etc/group_desc", ""},
	{"/etc/zepauser.conf", "admin:0:\nalice:0:\nbob:0:\n"},
	{"/usr/zepa/etc/private/smbpasswd",
	 "admin:1024:E52CAC67419A9A224A3B108F3FA6CB6D:8846F7EAEE8FB117AD06BDD830B7586C:[U          ]:LCT-4A000000:\n"},
	{"/etc/mail", "alice=\"alice@zepa.example\"\n"},
	{"/usr/zepa/etc/smb.conf", "[global]\n\tworkgroup=ZEPAGROUP\n\tsecurity=user\n"
	                           "[photo]\n\tpath=/volume1/photo\n\twrite list=@photographers\n"},
	{"/etc/zepainfo.conf", "unique=\"kelvoran_powerpc_1hd\"\ncodepage=\"866\"\n"
	                       "usbbkpid=\"20090314221500-ZU0001\"\nusbbkpresult=\"success\"\n"
	                       "eth0_mtu=\"9000\"\n"},
	{"/etc/crontab", "0\t3\t*\t*\t1,3,5\troot\t/usr/zepa/bin/zepausbbkp\n"
	                 "30\t2\t*\t*\t*\troot\t/usr/zepa/bin/zepanetbkp Nightly\n"},
	{"/etc/zepanetbkp.conf", "[Nightly]\n\tbkp_server=\"vault\"\n\tbkp_shares=\"photo\"\n"},
	{"/etc.defaults/zepainfo.conf",
	 "unique=\"kelvoran_powerpc_1hd\"\nmaxshares=\"32\"\nsupportMTU=\"yes\"\n"},
};

// One call of a traced run, as strace's inject counts it: its name, which call of that
// name it is, its line.
struct Call {
	std::string name;
	size_t nth;
	std::string line;
};

std::vector<Call> Calls(const std::string &trace)
{
	std::vector<Call> calls;
	std::map<std::string, size_t> seen;
	static const std::regex call(R"(^([a-z_0-9]+)\()");
	for (size_t at = 0, end; (end = trace.find('\n', at)) != std::string::npos; at = end + 1) {
		std::string line = trace.substr(at, end - at);
		std::smatch m;
		if (std::regex_search(line, m, call))
			calls.push_back({m[1], ++seen[m[1]], line});
	}
	return calls;
}

class RerunUser : public testing::Test {
protected:
	testkit::Syslog log_;
	std::string Messages()
	{
		std::string out;
		for (const std::string &m : log_.Messages())
			out += m + "\n";
		return out;
	}

	void Lay()
	{
		testkit::MakeDirs("/var/services");
		// What the sandbox bound in these (the library cache, a checkout under /tmp) stays.
		for (const char *dir : {"/etc", "/usr/zepa", "/var/services", "/tmp"})
			ASSERT_TRUE(testkit::ClearFolder(dir)) << dir;
		ASSERT_EQ(testkit::Shell("rm -rf '" + kPackage + "' /var/log/zepaupdate.log"), 0);
		upd::LayOutFromBuild(660);
		for (const auto &[path, text] : kFiles) {
			std::string p = path;
			testkit::MakeDirs(p.substr(0, p.rfind('/')));
			testkit::WriteFile(p, text, strstr(path, "shadow") || strstr(path, "smbpasswd") ? 0600 : 0644);
		}
		for (const char *folder : {"/volume1/photo", "/volume1/homes", "/initrd"})
			testkit::MakeDirs(folder);
		for (const auto &[name, data] : FisImages())
			testkit::WriteFile(kPackage + "/" + name, data);
		// the package writes its own images alone
		unlink((kPackage + "/" + upd::kUnchangedImage).c_str());
		ASSERT_EQ(symlink(ZEPA_UPDATER_PATH, (kPackage + "/updater").c_str()), 0);
		ap::Set("kernel", "mtd_buffer free\n");
		ap::Set("faults", "");
		ap::SetFlash(FisOldFlash());
		ap::Set("mtd", FisWindows(kFisOld));
	}

	// Which write of a run on this layout publishes the progress text that begins with
	// text (all of the run's writes counted, as strace's inject counts them).
	int WriteThatPublishes(const std::string &text)
	{
		EXPECT_EQ(testkit::RunTraced({"-o", "/run/trace", "-e", "trace=write", "-s", "32"},
		                             kPackage + "/updater"),
		          0);
		std::string trace = testkit::ReadFile("/run/trace").value_or("");
		int n = 0;
		for (size_t at = 0, end; (end = trace.find('\n', at)) != std::string::npos; at = end + 1) {
			std::string line = trace.substr(at, end - at);
			if (line.rfind("write(", 0) != 0)
				continue;
			n++;
			if (line.find(", \"" + text) != std::string::npos)
				return n;
		}
		ADD_FAILURE() << "no progress " << text;
		return 0;
	}

	// Killed as the flash phase begins: every fix-up done, the flash untouched, the kept
	// files and their record left. Then the old flash boots: /tmp starts empty.
	void KillBeforeTheFlashThenBoot(int nth)
	{
		Lay();
		ASSERT_EQ(testkit::RunTraced({"-o", "/dev/null", "-e", "trace=write", "-e",
		                              "inject=write:signal=KILL:when=" + std::to_string(nth)},
		                             kPackage + "/updater"),
		          -1);
		ASSERT_TRUE(testkit::Exists(kPackage + "/b@ckup.conf.state"));
		ASSERT_EQ(ap::Flash(), FisOldFlash());
		ASSERT_TRUE(testkit::ClearFolder("/tmp"));
		char szMtu[16] = "";
		MOLBFileGetKeyValue("/etc/zepainfo.conf", "eth0_mtu", szMtu, sizeof szMtu, 0);
		ASSERT_STREQ(szMtu, "1500");
	}

	// The user's four changes, each through the library.
	void ChangeAsTheUser()
	{
		char alice[] = "alice", bob[] = "bob";
		char *members[] = {alice, bob, nullptr};
		ZEPAGROUP *group = nullptr;
		ASSERT_GE(ZEPAGroupAlloc2(&group, "photographers", 1028, members), 0);
		EXPECT_EQ(ZEPAGroupSet("photographers", group), 0) << std::hex << MOLBErrorGet() << Messages();
		ZEPAGroupFree(group);
		ZEPASCHEDULE s{};
		ASSERT_EQ(ZEPAScheduleGet(kNetCmd, &s), 1);
		s.startHour = s.endHour = 4;
		s.minute = 45;
		EXPECT_EQ(ZEPAScheduleSet(&s), 0);
		EXPECT_GE(MOLBFileSetKeyValue("/etc/zepainfo.conf", "usernote", "mine", "%s=\"%s\"\n"), 0);
		// the sandbox has no eth0 link: the value is stored all the same
		ZEPANetSetMTUValue("4000", "eth0");
		char szMtu[16] = "";
		MOLBFileGetKeyValue("/etc/zepainfo.conf", "eth0_mtu", szMtu, sizeof szMtu, 0);
		EXPECT_STREQ(szMtu, "4000");
	}

	void ExpectTheUsersChanges()
	{
		EXPECT_NE(testkit::ReadFile("/etc/group").value_or("").find("photographers:x:1028:alice,bob\n"),
		          std::string::npos)
		    << testkit::ReadFile("/etc/group").value_or("");
		ZEPASCHEDULE s{};
		ASSERT_EQ(ZEPAScheduleGet(kNetCmd, &s), 1) << testkit::ReadFile("/etc/crontab").value_or("");
		EXPECT_EQ(s.startHour, 4);
		EXPECT_EQ(s.minute, 45);
		const std::string info = testkit::ReadFile("/etc/zepainfo.conf").value_or("");
		EXPECT_NE(info.find("usernote=\"mine\"\n"), std::string::npos) << info;
		EXPECT_NE(info.find("eth0_mtu=\"4000\"\n"), std::string::npos) << info;
		EXPECT_FALSE(testkit::Exists(kPackage + "/b@ckup.conf.state"));
		EXPECT_FALSE(testkit::Exists(kPackage + "/b@ckup.mtu"));
	}
};

TEST_F(RerunUser, ChangesMadeAfterAKillStandAfterTheRerun)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the updater";
#endif
	Lay();
	const int flash = WriteThatPublishes("P:0:");
	KillBeforeTheFlashThenBoot(flash);
	ChangeAsTheUser();

	EXPECT_EQ(upd::RunPackage().status, 0) << testkit::ReadFile(upd::kLog).value_or("");

	ExpectTheUsersChanges();
	// and the log says which were kept, and why
	const std::string log = testkit::ReadFile(upd::kLog).value_or("");
	for (const char *line : {"Kept /etc/group as it is: it changed after the interrupted update.",
	                         "Kept /etc/crontab as it is: it changed after the interrupted update.",
	                         "Kept /etc/zepainfo.conf as it is: it changed after the interrupted update.",
	                         "Kept the eth0 MTU 4000: it was set after the interrupted update."})
		EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

// The rerun killed at points spread from its analysis to its flash phase (the restore of
// the kept files, its own keep and fix-ups), then run once more: the user's changes stand.
TEST_F(RerunUser, RerunKilledWhileItPutsFilesBackKeepsTheChanges)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the updater";
#endif
	Lay();
	const int flash = WriteThatPublishes("P:0:");
	KillBeforeTheFlashThenBoot(flash);
	ChangeAsTheUser();
	// every call of the rerun, and where its window lies
	ASSERT_EQ(testkit::RunTraced({"-o", "/run/trace", "-s", "32"}, kPackage + "/updater"), 0);
	std::vector<Call> calls = Calls(testkit::ReadFile("/run/trace").value_or(""));
	size_t from = calls.size(), to = calls.size();
	for (size_t i = 0; i < calls.size(); i++) {
		if (calls[i].name == "write" && calls[i].line.find(", \"A:100:") != std::string::npos)
			from = i;
		if (calls[i].name == "write" && calls[i].line.find(", \"P:0:") != std::string::npos) {
			to = i;
			break;
		}
	}
	ASSERT_LT(from, to);
	constexpr int kPoints = 12;
	int killed = 0;
	for (int k = 0; k < kPoints; k++) {
		const Call &c = calls[from + (to - from) * k / kPoints];
		SCOPED_TRACE("rerun killed at " + c.line);
		KillBeforeTheFlashThenBoot(flash);
		ChangeAsTheUser();
		if (testkit::RunTraced({"-o", "/dev/null", "-e", "trace=" + c.name, "-e",
		                        "inject=" + c.name + ":signal=KILL:when=" + std::to_string(c.nth)},
		                       kPackage + "/updater") != -1)
			continue;
		killed++;
		ASSERT_EQ(upd::RunPackage().status, 0) << testkit::ReadFile(upd::kLog).value_or("");
		ExpectTheUsersChanges();
	}
	EXPECT_GE(killed, kPoints - 1);
}

// Killed after the USB backup step (it moved the usbbkp keys into a new set file and the
// schedule to the new command), then the user changes the device settings, the crontab or
// both: the step's files stay together, so the rerun finds its set and does not make it
// again without the moved keys; the code page converted by the killed run is not converted
// a second time.
TEST_F(RerunUser, FilesOfOneStepStayTogether)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the updater";
#endif
	struct Case {
		const char *name;
		bool info, crontab;
		std::vector<const char *> logged;
	} cases[] = {
		{"device settings",
		 true,
		 false,
		 {"Kept /etc/zepainfo.conf as it is: it changed after the interrupted update.",
		  "Kept /etc/zepalocalbkp.conf as the interrupted update left it: it goes with "
		  "/etc/zepainfo.conf, which changed after the interrupted update.",
		  "Kept /etc/crontab as the interrupted update left it: it goes with /etc/zepainfo.conf, "
		  "which changed after the interrupted update."}},
		{"crontab",
		 false,
		 true,
		 {"Kept /etc/crontab as it is: it changed after the interrupted update.",
		  "Kept /etc/zepainfo.conf as the interrupted update left it: it goes with /etc/crontab, "
		  "which changed after the interrupted update.",
		  "Kept /etc/zepalocalbkp.conf as the interrupted update left it: it goes with "
		  "/etc/crontab, which changed after the interrupted update."}},
		{"both",
		 true,
		 true,
		 {"Kept /etc/zepainfo.conf as it is: it changed after the interrupted update.",
		  "Kept /etc/crontab as it is: it changed after the interrupted update.",
		  "Kept /etc/zepalocalbkp.conf as the interrupted update left it: it goes with "
		  "/etc/zepainfo.conf, which changed after the interrupted update."}},
	};
	Lay();
	const int flash = WriteThatPublishes("P:0:");
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		KillBeforeTheFlashThenBoot(flash);
		ASSERT_TRUE(testkit::Exists("/etc/zepalocalbkp.conf"));
		if (c.info) {
			ASSERT_GE(MOLBFileSetKeyValue("/etc/zepainfo.conf", "usernote", "mine", "%s=\"%s\"\n"), 0);
		}
		if (c.crontab) {
			ZEPASCHEDULE s{};
			ASSERT_EQ(ZEPAScheduleGet(kNetCmd, &s), 1);
			s.startHour = s.endHour = 4;
			ASSERT_EQ(ZEPAScheduleSet(&s), 0);
		}

		ASSERT_EQ(upd::RunPackage().status, 0) << testkit::ReadFile(upd::kLog).value_or("");

		const std::string info = testkit::ReadFile("/etc/zepainfo.conf").value_or("");
		EXPECT_EQ(info.find("usernote=\"mine\"\n") != std::string::npos, c.info) << info;
		EXPECT_NE(info.find("codepage=\"rus\"\n"), std::string::npos) << info;
		EXPECT_EQ(info.find("usbbkp"), std::string::npos) << info;
		void **pp = nullptr;
		int32_t n = ZEPABackupConfGetAll(&pp, BACKUP_TYPE_LOCALBKP);
		ASSERT_EQ(n, 1) << testkit::ReadFile("/etc/zepalocalbkp.conf").value_or("");
		const auto *set = static_cast<ZEPALOCALBKPCONF *>(pp[0]);
		EXPECT_STREQ(set->szName, "MyBackupSet");
		EXPECT_STREQ(set->dest_id, "20090314221500-ZU0001");
		EXPECT_STREQ(set->last_bkp_result, "success");
		EXPECT_STREQ(set->last_bkp_time, "2009/03/14 22:15");
		ZEPABackupConfFreeAll(pp, n, BACKUP_TYPE_LOCALBKP);
		const std::string crontab = testkit::ReadFile("/etc/crontab").value_or("");
		ZEPASCHEDULE usb{}, net{};
		ASSERT_EQ(ZEPAScheduleGet(kUsbCmd, &usb), 1) << crontab;
		EXPECT_EQ(usb.startHour, 3) << crontab;
		EXPECT_EQ(ZEPAScheduleGet("/usr/zepa/bin/zepausbbkp", &usb), 0) << crontab;
		ASSERT_EQ(ZEPAScheduleGet(kNetCmd, &net), 1) << crontab;
		EXPECT_EQ(net.startHour, c.crontab ? 4 : 2) << crontab;
		EXPECT_FALSE(testkit::Exists(kPackage + "/b@ckup.conf.state"));
		const std::string log = testkit::ReadFile(upd::kLog).value_or("");
		for (const char *line : c.logged)
			EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
	}
}

} // namespace
