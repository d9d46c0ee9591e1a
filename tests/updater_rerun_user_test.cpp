// An update killed in its fix-ups (before the flash), the old flash booted, then the user
// changes a group, a schedule, a device setting and the eth0 MTU through the library: the
// same package run again ends 0 and every one of those changes stands, also when that run
// is itself killed while it puts the kept files back and a third run finishes it.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "appliance.h"
#include "demo_appliance.h"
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
	                         "Put back what the interrupted update changed in /etc/crontab: the "
	                         "change made after it stays.",
	                         "Put back what the interrupted update changed in /etc/zepainfo.conf: "
	                         "the change made after it stays.",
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
// both: the step's files go back together, the fix-ups' edits taken out of the changed
// ones, so the rerun makes its set again with the moved keys. When the user moved the new
// command's own schedule, which the step wrote, the step's files stay together as the
// killed run left them, so the rerun finds its set and does not make it again without the
// moved keys. The code page converted by the killed run is not converted a second time.
TEST_F(RerunUser, FilesOfOneStepStayTogether)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the updater";
#endif
	struct Case {
		const char *name;
		bool info, crontab, usb;
		std::vector<const char *> logged;
	} cases[] = {
		{"device settings",
		 true,
		 false,
		 false,
		 {"Put back what the interrupted update changed in /etc/zepainfo.conf: the change made "
		  "after it stays."}},
		{"crontab",
		 false,
		 true,
		 false,
		 {"Put back what the interrupted update changed in /etc/crontab: the change made after "
		  "it stays."}},
		{"both",
		 true,
		 true,
		 false,
		 {"Put back what the interrupted update changed in /etc/zepainfo.conf: the change made "
		  "after it stays.",
		  "Put back what the interrupted update changed in /etc/crontab: the change made after "
		  "it stays."}},
		{"the new command's schedule",
		 false,
		 false,
		 true,
		 {"Kept /etc/crontab as it is: it changed after the interrupted update.",
		  "Kept /etc/zepainfo.conf as the interrupted update left it: it goes with /etc/crontab, "
		  "which changed after the interrupted update.",
		  "Kept /etc/zepalocalbkp.conf as the interrupted update left it: it goes with "
		  "/etc/crontab, which changed after the interrupted update."}},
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
		if (c.usb) {
			ZEPASCHEDULE s{};
			ASSERT_EQ(ZEPAScheduleGet(kUsbCmd, &s), 1);
			s.startHour = s.endHour = 5;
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
		EXPECT_EQ(usb.startHour, c.usb ? 5 : 3) << crontab;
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

// Killed after the USB backup step, then the user removes the new command's schedule, the
// line the step wrote: a change of the step's own line cannot be told from the step's, so
// the step's files stay as the killed run left them and the rerun builds on them. The
// schedule stays removed (the old command's does not come back) and the set keeps the
// moved keys.
TEST_F(RerunUser, RemovedNewScheduleStaysRemoved)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the updater";
#endif
	Lay();
	KillBeforeTheFlashThenBoot(WriteThatPublishes("P:0:"));
	ASSERT_EQ(ZEPAScheduleRemove(kUsbCmd), 0);

	ASSERT_EQ(upd::RunPackage().status, 0) << testkit::ReadFile(upd::kLog).value_or("");

	const std::string crontab = testkit::ReadFile("/etc/crontab").value_or("");
	ZEPASCHEDULE s{};
	EXPECT_EQ(ZEPAScheduleGet(kUsbCmd, &s), 0) << crontab;
	EXPECT_EQ(ZEPAScheduleGet("/usr/zepa/bin/zepausbbkp", &s), 0) << crontab;
	EXPECT_EQ(ZEPAScheduleGet(kNetCmd, &s), 1) << crontab;
	EXPECT_EQ(testkit::ReadFile("/etc/zepainfo.conf").value_or("").find("usbbkp"), std::string::npos);
	EXPECT_NE(testkit::ReadFile("/etc/zepalocalbkp.conf").value_or("").find("dest_id=\"20090314221500-ZU0001\""),
	          std::string::npos);
	EXPECT_NE(testkit::ReadFile(upd::kLog).value_or("").find(
	              "Kept /etc/crontab as it is: it changed after the interrupted update."),
	          std::string::npos);
}

namespace {

// The demo's appliance killed as its flash phase begins (every fix-up done, the flash
// untouched), the old flash booted, then a change of the user's through the library or
// by hand, then the same update again, whose flash write fails (20): every file, mode and
// owner is as the same change makes it on the appliance before the update, the flash the
// old one. The fix-ups' own edits (the USB schedule's line, the moved keys, the rewritten
// set, the set file they made, the configuration backup's move) are taken out of the
// files the user changed.
struct UserChange {
	const char *name;
	void (*make)();
};

void MoveTheNetSchedule()
{
	ZEPASCHEDULE s{};
	ASSERT_EQ(ZEPAScheduleGet(kNetCmd, &s), 1);
	s.startHour = s.endHour = 4;
	s.minute = 45;
	ASSERT_EQ(ZEPAScheduleSet(&s), 0);
}

void AddALineToTheNetSet()
{
	// by hand, under the section's last line
	std::string text = testkit::ReadFile("/etc/zepanetbkp.conf").value_or("");
	ASSERT_EQ(text.rfind("[Nightly]\n", 0), 0u) << text;
	std::ofstream("/etc/zepanetbkp.conf", std::ios::app) << "\tbkp_note=\"mine\"\n";
}

void SetADeviceKey()
{
	ASSERT_GE(MOLBFileSetKeyValue("/etc/zepainfo.conf", "usernote", "mine", "%s=\"%s\"\n"), 0);
}

void AddALocalSet()
{
	char name[] = "Mine", type[] = "usbbackup", shares[] = "music", empty[] = "";
	ZEPALOCALBKPCONF set{};
	set.dest_type = 3;
	set.szName = name;
	set.dest_id = empty;
	set.dest_share = type;
	set.bkp_shares = shares;
	set.last_bkp_time = empty;
	set.last_bkp_result = empty;
	ASSERT_EQ(ZEPALocalBkpConfSetOne(nullptr, &set), 0);
}

void PrintTo(const UserChange &c, std::ostream *os)
{
	*os << c.name;
}

const UserChange kUserChanges[] = {
	{"NetSchedule", MoveTheNetSchedule},
	{"NetSetLine", AddALineToTheNetSet},
	{"DeviceKey", SetADeviceKey},
	{"LocalSet", AddALocalSet},
};

class FailedRerunAfterAChange : public testing::TestWithParam<UserChange> {
protected:
	testkit::Syslog log_;
};

TEST_P(FailedRerunAfterAChange, LeavesTheApplianceAsTheChangeAloneDoes)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the updater";
#endif
	namespace demo = testkit::demo;
	demo::LayAppliance();
	GetParam().make();
	const demo::Tree want = demo::Snapshot();

	demo::LayAppliance();
	const std::vector<demo::Call> calls = demo::Trace(kPackage + "/updater", 32);
	auto flash = std::find_if(calls.begin(), calls.end(), [](const demo::Call &c) {
		return c.name == "write" && c.line.find(", \"P:0:") != std::string::npos;
	});
	ASSERT_NE(flash, calls.end());
	demo::LayAppliance();
	ASSERT_TRUE(demo::Killed(kPackage + "/updater", *flash));
	ASSERT_TRUE(testkit::Exists("/var/services/NetBackup/Nightly/@app/configbackup.cfz"));
	ASSERT_TRUE(testkit::ClearFolder("/tmp"));
	GetParam().make();
	ap::Set("faults", "fail mtd2 write 1 EIO\nfail mtd2 write 2 EIO\nfail mtd2 write 3 EIO\n");

	EXPECT_EQ(upd::RunPackage().status, 20) << testkit::ReadFile(upd::kLog).value_or("");

	demo::ExpectSameTree(want, demo::Snapshot());
	if (HasFailure()) {
		printf("%s\n", testkit::ReadFile(upd::kLog).value_or("").c_str());
		for (const std::string &m : log_.Messages())
			printf("%s\n", m.c_str());
	}
}

INSTANTIATE_TEST_SUITE_P(Change, FailedRerunAfterAChange, testing::ValuesIn(kUserChanges),
                         [](const testing::TestParamInfo<UserChange> &info) {
	                         return std::string(info.param.name);
                         });

} // namespace

namespace {

// The same with the user's three changes together (the network schedule moved, a line
// added to the network set, a device key set), the rerun killed at each call of its
// putting back (every one in the normal build, spread over the shards), then run once
// more with the failing write: the appliance as the changes alone make it. A put back
// cut off after it merged a file leaves that file as neither what was kept nor what a
// fix-up left; the next run takes it as it is.
constexpr int kMergeShards = 6;

void ChangeAll()
{
	MoveTheNetSchedule();
	AddALineToTheNetSet();
	SetADeviceKey();
}

class MergedPutBackKill : public testing::TestWithParam<int> {
protected:
	testkit::Syslog log_;

	// Killed as the flash phase begins, the old flash booted, the user's changes made,
	// and the write armed to fail.
	void KilledThenChanged(const testkit::demo::Call &flash)
	{
		testkit::demo::LayAppliance();
		ASSERT_TRUE(testkit::demo::Killed(kPackage + "/updater", flash));
		ASSERT_TRUE(testkit::ClearFolder("/tmp"));
		ChangeAll();
		ap::Set("faults", kFailingWrite);
	}

	static constexpr char kFailingWrite[] =
		"fail mtd2 write 1 EIO\nfail mtd2 write 2 EIO\nfail mtd2 write 3 EIO\n";
};

TEST_P(MergedPutBackKill, RerunKilledWhileItPutsFilesBackThenAgain)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the updater";
#endif
	namespace demo = testkit::demo;
	demo::LayAppliance();
	ChangeAll();
	const demo::Tree want = demo::Snapshot();

	demo::LayAppliance();
	const std::vector<demo::Call> first = demo::Trace(kPackage + "/updater", 32);
	auto flash = std::find_if(first.begin(), first.end(), [](const demo::Call &c) {
		return c.name == "write" && c.line.find(", \"P:0:") != std::string::npos;
	});
	ASSERT_NE(flash, first.end());
	KilledThenChanged(*flash);
	const std::vector<demo::Call> rerun = demo::Trace(kPackage + "/updater", 64, 20);
	// from the first read of the record to the keep of this run's own copies
	size_t from = rerun.size(), to = rerun.size();
	for (size_t i = 0; i < rerun.size() && to == rerun.size(); i++) {
		if (from == rerun.size() && rerun[i].line.find("b@ckup.conf.state") != std::string::npos)
			from = i;
		if (from < i && rerun[i].name.rfind("mkdir", 0) == 0 &&
		    rerun[i].line.find("b@ckup.conf\"") != std::string::npos)
			to = i;
	}
	ASSERT_LT(from, to);
	int killed = 0, points = 0;
	for (size_t i = from + GetParam(); i < to; i += kMergeShards * testkit::KillPointStride()) {
		if (rerun[i].name == "getrandom")
			continue;
		SCOPED_TRACE("rerun killed at " + rerun[i].line);
		KilledThenChanged(*flash);
		points++;
		if (!demo::Killed(kPackage + "/updater", rerun[i]))
			continue;
		killed++;
		ap::Set("faults", "");
		ap::Set("faults", kFailingWrite);
		log_.Clear();
		ASSERT_EQ(upd::RunPackage().status, 20) << testkit::ReadFile(upd::kLog).value_or("");
		demo::ExpectSameTree(want, demo::Snapshot());
		if (HasFailure()) {
			printf("%s\n", testkit::ReadFile(upd::kLog).value_or("").c_str());
			for (const std::string &m : log_.Messages())
				printf("%s\n", m.c_str());
			break;
		}
	}
	EXPECT_GE(killed, points - 1);
	printf("%d of %d points killed\n", killed, points);
}

INSTANTIATE_TEST_SUITE_P(Shard, MergedPutBackKill, testing::Range(0, kMergeShards));

} // namespace

namespace {

// Killed before the flash, the old flash booted, then the user puts a link where a kept
// file stood, to a copy of the same bytes elsewhere: the rerun counts it as the user's
// change, neither follows it nor stops on it, and ends 0; what the link points at is
// untouched by the putting back.
TEST_F(RerunUser, LinkWhereAKeptFileStoodIsTheUsersChange)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the updater";
#endif
	Lay();
	const int flash = WriteThatPublishes("P:0:");
	// a file of the USB step (its other files stay with it), an account file, and the net
	// backup's set file
	for (const char *path : {"/etc/zepainfo.conf", "/etc/group", "/etc/zepanetbkp.conf"}) {
		SCOPED_TRACE(path);
		KillBeforeTheFlashThenBoot(flash);
		const std::string target = "/var/services/mine/" + std::string(strrchr(path, '/') + 1);
		const std::string bytes = testkit::ReadFile(path).value_or("");
		testkit::MakeDirs("/var/services/mine");
		testkit::WriteFile(target, bytes);
		ASSERT_EQ(unlink(path), 0);
		ASSERT_EQ(symlink(target.c_str(), path), 0);

		ASSERT_EQ(upd::RunPackage().status, 0) << testkit::ReadFile(upd::kLog).value_or("")
		                                       << testkit::ReadFile(upd::kMessage).value_or("");

		const std::string log = testkit::ReadFile(upd::kLog).value_or("");
		EXPECT_NE(log.find("Kept " + std::string(path) + " as it is: it changed after the "
		                   "interrupted update."),
		          std::string::npos)
		    << log;
		EXPECT_EQ(log.find("Run the update again"), std::string::npos) << log;
		EXPECT_FALSE(testkit::Exists(kPackage + "/b@ckup.conf.state"));
		EXPECT_FALSE(testkit::Exists(kPackage + "/b@ckup.conf"));
		struct stat st;
		ASSERT_EQ(lstat(target.c_str(), &st), 0);
		EXPECT_TRUE(S_ISREG(st.st_mode));
		EXPECT_EQ(testkit::ReadFile(target).value_or(""), bytes);
		ASSERT_EQ(testkit::Shell("rm -rf /var/services/mine"), 0);
	}
}

} // namespace
