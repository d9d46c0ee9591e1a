// The backup-set migrations of the update: the USB backup keys of an old build turned into
// the local set "MyBackupSet" with its schedule moved to the new command, every network set
// re-saved with its own name as its share list, and saved configuration backups moved into
// each set's "@app" folder, whatever the set and host names hold. Whole updates on the
// emulated appliance, and the steps called directly for their edge cases.
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "appliance.h"
#include "cron_probe.h"
#include "fault_sim.h"
#include "molb_list.h"
#include "testkit.h"
#include "updater.h"
#include "updater_run.h"
#include "user_files.h"
#include "zepa_backup.h"
#include "zepa_share.h"

namespace {

namespace upd = testkit::updater;
namespace users = testkit::users;
using testkit::CronLoadedCleanly;

constexpr char kNetBackup[] = "/var/services/NetBackup";

std::string Read(const std::string &path)
{
	return testkit::ReadFile(path).value_or("<missing>");
}

mode_t Mode(const std::string &path)
{
	struct stat st;
	return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Folders named by users' backup sets and hosts: no shell sees the names, and a folder
// or an "@app" that is a link is never followed.
TEST(UpdaterBackupMigration, ConfigBackupsMoveIntoTheirAppFolder)
{
	testkit::Syslog log;
	const std::string set = kNetBackup;
	struct Laid {
		std::string name;
		bool backup;
	} sets[] = {
		{"office", true},
		{"host $(touch pwned); 'x' \"y\" `z`", true},
		{"nas-2 with\nline", true},
		{"empty", false},
	};
	for (const auto &s : sets) {
		testkit::MakeDirs(set + "/" + s.name);
		if (s.backup)
			testkit::WriteFile(set + "/" + s.name + "/configbackup.cfz", "cfz of " + s.name);
	}
	// An "@app" that exists keeps its other files and the mode its owner gave it; an older
	// copy is replaced.
	testkit::MakeDirs(set + "/kept/@app");
	chmod((set + "/kept/@app").c_str(), 0750);
	testkit::WriteFile(set + "/kept/@app/other", "other");
	testkit::WriteFile(set + "/kept/@app/configbackup.cfz", "older");
	testkit::WriteFile(set + "/kept/configbackup.cfz", "cfz of kept");
	// A run killed while it made "@app" left the folder it makes it under: made again.
	testkit::MakeDirs(set + "/halfmade/.@app.new");
	chmod((set + "/halfmade/.@app.new").c_str(), 0700);
	testkit::WriteFile(set + "/halfmade/configbackup.cfz", "cfz of halfmade");
	// Links planted where the folders are looked for.
	testkit::MakeDirs("/tmp/outside");
	testkit::WriteFile("/tmp/outside/configbackup.cfz", "outside");
	ASSERT_EQ(symlink("/tmp/outside", (set + "/linked").c_str()), 0);
	testkit::MakeDirs(set + "/linkapp");
	testkit::WriteFile(set + "/linkapp/configbackup.cfz", "cfz of linkapp");
	ASSERT_EQ(symlink("/tmp/outside", (set + "/linkapp/@app").c_str()), 0);
	// A folder root cannot write to, and a plain file among the folders.
	testkit::MakeDirs(set + "/locked");
	testkit::WriteFile(set + "/locked/configbackup.cfz", "cfz of locked");
	chmod((set + "/locked").c_str(), 0555);
	testkit::WriteFile(set + "/note.txt", "a file");

	MoveNetBackupConfig();

	for (const auto &s : sets) {
		SCOPED_TRACE(s.name);
		const std::string dir = set + "/" + s.name;
		EXPECT_FALSE(testkit::Exists(dir + "/configbackup.cfz"));
		if (s.backup) {
			EXPECT_EQ(Read(dir + "/@app/configbackup.cfz"), "cfz of " + s.name);
			EXPECT_EQ(Mode(dir + "/@app"), 0777u);
		} else {
			EXPECT_FALSE(testkit::Exists(dir + "/@app"));
		}
	}
	EXPECT_FALSE(testkit::Exists("/pwned"));
	EXPECT_EQ(testkit::ListDir(set + "/kept"), std::vector<std::string>{"@app"});
	EXPECT_EQ(testkit::ListDir(set + "/kept/@app"),
	          (std::vector<std::string>{"configbackup.cfz", "other"}));
	EXPECT_EQ(Read(set + "/kept/@app/configbackup.cfz"), "cfz of kept");
	EXPECT_EQ(Mode(set + "/kept/@app"), 0750u);
	EXPECT_EQ(testkit::ListDir(set + "/halfmade"), std::vector<std::string>{"@app"});
	EXPECT_EQ(Read(set + "/halfmade/@app/configbackup.cfz"), "cfz of halfmade");
	EXPECT_EQ(Mode(set + "/halfmade/@app"), 0777u);

	EXPECT_EQ(testkit::ListDir("/tmp/outside"), std::vector<std::string>{"configbackup.cfz"});
	EXPECT_EQ(Read(set + "/linkapp/configbackup.cfz"), "cfz of linkapp");
	EXPECT_EQ(upd::CountLogged(log, "updater:",
	                           " Failed to open [" + set + "/linkapp/@app], errno=[20/" +
	                               strerror(ENOTDIR) + "]"),
	          1);
	EXPECT_EQ(Read(set + "/locked/configbackup.cfz"), "cfz of locked");
	EXPECT_EQ(upd::CountLogged(log, "updater:",
	                           " Failed to mkdir!! szPath=[" + set + "/locked/@app], errno=[13/" +
	                               strerror(EACCES) + "]"),
	          1);
	EXPECT_EQ(Read(set + "/note.txt"), "a file");
}

// Without the folder of network backups there is nothing to move.
TEST(UpdaterBackupMigration, NoNetBackupFolderIsNothingToMove)
{
	testkit::Syslog log;
	MoveNetBackupConfig();
	EXPECT_EQ(log.Messages(), std::vector<std::string>{});
}

const char kSmbConf[] = "[global]\n\tsecurity=user\n\tworkgroup=DOM\n"
                        "[photo]\n\tpath=/volume1/photo\n"
                        "[music]\n\tpath=/volume1/music\n"
                        "[Team Docs]\n\tpath=/volume1/Team Docs\n"
                        "[usbshare1]\n\tpath=/volumeUSB1/usbshare\n"
                        "[usbbackup]\n\tpath=/volumeUSB1/usbbackup\n";

// The USB backup keys an old build kept among the device settings. "last_usbbkpid" holds
// the name of a key inside its own: only the exact keys may go.
const char kUsbKeys[] = "last_usbbkpid=\"20071231000000-ZX1\"\n"
                        "usbbkpshares=\"\"\n"
                        "usbbkpid=\"20080131235900-ZX1234\"\n"
                        "usbbkpresult=\"success\"\n";

const char kOldUsbLine[] = "0\t3\t*\t*\t1,3\troot\t/usr/zepa/bin/zepausbbkp\n";
const char kNewUsbLine[] = "0\t3\t*\t*\t1,3\troot\t/usr/zepa/bin/zepalocalbkp -a \"MyBackupSet\"\n";
const char kNetLine[] = "30\t1\t*\t*\t*\troot\t/usr/zepa/bin/zepanetbkp -a \"office\"\n";

// Two network sets as an old build wrote them; the second one's names came from a user.
const char kNetSets[] = "[office]\n"
                        "\tbkp_server=\"backup01\"\n"
                        "\tbkp_ip=\"192.168.1.20\"\n"
                        "\tbkp_auth_user=\"admin\"\n"
                        "\tserver_pass=\"c2VjcmV0\"\n"
                        "\tlast_bkp_time=\"2009/05/01 02:00\"\n"
                        "\tbkp_module=\"NetBackup\"\n"
                        "\tserver_pass2=\"\"\n"
                        "\tbkp_shares=\"photo,music\"\n"
                        "\tbkp_apps=\"\"\n"
                        "\tlast_bkp_status=\"0\"\n"
                        "\tssh=\"1\"\n"
                        "\tserver_type=\"1\"\n"
                        "\tblockbkp=\"0\"\n"
                        "\tincrbkp=\"1\"\n"
                        "[host $(touch pwned); 'x']\n"
                        "\tbkp_server=\"nas 2; rm -rf /\"\n"
                        "\tbkp_ip=\"10.0.0.7\"\n"
                        "\tbkp_shares=\"Team Docs\"\n"
                        "\tlast_bkp_status=\"12\"\n";

void LayAppliance(const std::string &info, const std::string &crontab)
{
	users::LayAccounts(false, true);
	testkit::WriteFile("/etc/group", "root:x:0:\nusers:x:100:\n");
	testkit::WriteFile("/etc/group_desc", "");
	testkit::WriteFile("/usr/zepa/etc/smb.conf", kSmbConf);
	users::SetMtime("/usr/zepa/etc/smb.conf", 1500000000);
	testkit::WriteFile("/etc/zepainfo.conf", info);
	testkit::WriteFile("/etc/crontab", crontab);
	testkit::WriteFile("/etc.defaults/zepainfo.conf", "unique=\"kelvoran_powerpc_1hd\"\n"
	                                                   "maxshares=\"64\"\n");
}

// Each local set as "name|dest_type|dest_id|dest_share|bkp_shares|bkp_apps|time|result|incr".
std::vector<std::string> LocalSets()
{
	void **pp = nullptr;
	int32_t n = ZEPABackupConfGetAll(&pp, BACKUP_TYPE_LOCALBKP);
	std::vector<std::string> out;
	for (int32_t i = 0; i < n; i++) {
		auto *p = static_cast<ZEPALOCALBKPCONF *>(pp[i]);
		out.push_back(std::string(p->szName) + "|" + std::to_string(p->dest_type) + "|" +
		              p->dest_id + "|" + p->dest_share + "|" + p->bkp_shares + "|" + p->bkp_apps +
		              "|" + p->last_bkp_time + "|" + p->last_bkp_result + "|" +
		              std::to_string(p->incrbkp));
	}
	if (n > 0)
		ZEPABackupConfFreeAll(pp, n, BACKUP_TYPE_LOCALBKP);
	return out;
}

// Each network set with every field, '|' between them.
std::vector<std::string> NetSets()
{
	void **pp = nullptr;
	int32_t n = ZEPABackupConfGetAll(&pp, BACKUP_TYPE_NETBKP);
	std::vector<std::string> out;
	for (int32_t i = 0; i < n; i++) {
		auto *p = static_cast<ZEPANETBKPCONF *>(pp[i]);
		std::string row = p->szName;
		for (const char *s : {p->bkp_server, p->bkp_ip, p->bkp_auth_user, p->server_pass,
		                      p->last_bkp_time, p->bkp_module, p->server_pass2, p->bkp_shares,
		                      p->bkp_apps})
			row += std::string("|") + s;
		for (int32_t v : {p->last_bkp_status, p->ssh, p->server_type, p->blockbkp, p->incrbkp})
			row += "|" + std::to_string(v);
		out.push_back(row);
	}
	if (n > 0)
		ZEPABackupConfFreeAll(pp, n, BACKUP_TYPE_NETBKP);
	return out;
}

// An old build that kept its USB backup in the device settings and its network sets with
// their share lists: the update writes the local set, moves its schedule, re-saves each
// network set under its own name and moves the saved configuration backups. cron reads
// the crontab it leaves without an error.
TEST(UpdaterBackupSets, WholeUpdateFromAnOldBuild)
{
	testkit::Syslog log;
	ASSERT_TRUE(CronLoadedCleanly(log)); // the judge itself, on an empty crontab
	upd::LayStandardFlash();
	testkit::appliance::Set("kernel", "mtd_buffer free\n");
	testkit::MakeDirs("/initrd");
	upd::LayOutFromBuild(681);
	LayAppliance(std::string("ftplowport=\"55536\"\nftphighport=\"55663\"\n") + kUsbKeys +
	                 "codepage=\"enu\"\nrunsamba=\"yes\"\n",
	             std::string("SHELL=/bin/sh\n") + kOldUsbLine + kNetLine +
	                 "0 3 * * * root /usr/bin/vacuumdb -a\n");
	testkit::WriteFile("/etc/zepanetbkp.conf", kNetSets, 0600);
	testkit::MakeDirs(std::string(kNetBackup) + "/office");
	testkit::WriteFile(std::string(kNetBackup) + "/office/configbackup.cfz", "cfz");

	EXPECT_EQ(upd::RunPackage().status, 0);

	EXPECT_EQ(LocalSets(), std::vector<std::string>{"MyBackupSet|3|20080131235900-ZX1234|usbbackup|"
	                                                "music,photo,Team Docs||2008/01/31 23:59|success|0"});
	std::string info = Read("/etc/zepainfo.conf");
	EXPECT_EQ(info.find("\nusbbkp"), std::string::npos) << info;
	EXPECT_NE(info.find("last_usbbkpid=\"20071231000000-ZX1\"\n"), std::string::npos) << info;
	EXPECT_EQ(Read("/etc/crontab"), std::string("SHELL=/bin/sh\n") + kNetLine + kNewUsbLine);

	EXPECT_EQ(NetSets(), (std::vector<std::string>{
	                         "office|backup01|192.168.1.20|admin|c2VjcmV0|2009/05/01 02:00|"
	                         "NetBackup||office||0|1|1|0|1",
	                         "host $(touch pwned); 'x'|nas 2; rm -rf /|10.0.0.7||||||host "
	                         "$(touch pwned); 'x'||12|0|1|0|0"}));
	EXPECT_EQ(Mode("/etc/zepanetbkp.conf"), 0600u);
	EXPECT_EQ(Read(std::string(kNetBackup) + "/office/@app/configbackup.cfz"), "cfz");
	EXPECT_FALSE(testkit::Exists("/pwned"));

	EXPECT_TRUE(CronLoadedCleanly(log));
	// The judge sees a line cron cannot read.
	testkit::WriteFile("/etc/crontab", Read("/etc/crontab") + "0 25 * * * root /bin/true\n");
	EXPECT_FALSE(CronLoadedCleanly(log));
}

// Network sets that cannot be read are logged; the configuration backups still move.
TEST(UpdaterBackupSets, UnreadableNetworkSetsStillMoveTheConfigBackups)
{
	testkit::Syslog log;
	testkit::WriteFile("/etc/zepanetbkp.conf", kNetSets, 0);
	testkit::MakeDirs(std::string(kNetBackup) + "/office");
	testkit::WriteFile(std::string(kNetBackup) + "/office/configbackup.cfz", "cfz");

	UpdateNetBackupConfig();

	EXPECT_EQ(upd::CountLogged(log, "updater:",
	                           " ZEPABackupConfGetAll() failed!! bkptype=[BACKUP_TYPE_NETBKP], "
	                           "zepaerr=[0x0900]"),
	          1);
	EXPECT_EQ(Read(std::string(kNetBackup) + "/office/@app/configbackup.cfz"), "cfz");
	ASSERT_EQ(chmod("/etc/zepanetbkp.conf", 0600), 0);
	EXPECT_EQ(Read("/etc/zepanetbkp.conf"), kNetSets);
}

// The USB backup keys called directly, one fixture per row: what the local set holds,
// which keys stay, and when the step stops without changing anything.
TEST(UpdaterBackupSets, UsbBackupKeysBecomeTheLocalSet)
{
	const std::string kept = std::string("ftplowport=\"1\"\n") + kUsbKeys;
	const char kOther[] = "[Other]\n\tdest_type=\"usb\"\n\tdest_share=\"usbshare1\"\n";
	struct Case {
		const char *what;
		std::string defaults; // maxshares line of /etc.defaults/zepainfo.conf
		std::string info;     // /etc/zepainfo.conf
		const char *local; // /etc/zepalocalbkp.conf, or none
		std::vector<std::string> sets;
		std::string infoAfter, crontabAfter, logged;
	} cases[] = {
		{"all internal shares, schedule moved", "maxshares=\"64\"\n", kept, nullptr,
		 {"MyBackupSet|3|20080131235900-ZX1234|usbbackup|music,photo,Team Docs||"
		  "2008/01/31 23:59|success|0"},
		 "ftplowport=\"1\"\nlast_usbbkpid=\"20071231000000-ZX1\"\n", kNewUsbLine, ""},
		{"shares given, no id", "maxshares=\"64\"\n",
		 "usbbkpshares=\"music,Team Docs\"\nusbbkpresult=\"failed\"\n", nullptr,
		 {"MyBackupSet|3||usbbackup|music,Team Docs|||failed|0"}, "", kNewUsbLine, ""},
		{"id without a time stamp", "maxshares=\"64\"\n", "usbbkpid=\"ZX1234\"\n", nullptr,
		 {"MyBackupSet|3|ZX1234|usbbackup|music,photo,Team Docs||0000/00/00 00:00||0"}, "",
		 kNewUsbLine, ""},
		{"local sets exist already", "maxshares=\"64\"\n", kept, kOther, {"Other|1||usbshare1||||"
		 "|0"}, kept, kOldUsbLine, ""},
		{"no maxshares", "", kept, nullptr, {}, kept, kOldUsbLine,
		 " Invalid maxshares!! szFile=[/etc.defaults/zepainfo.conf], szKey=[maxshares], value=[]"},
		// What a run cut off between making the file and writing the set into it left.
		{"empty local set file", "maxshares=\"64\"\n", kept, "",
		 {"MyBackupSet|3|20080131235900-ZX1234|usbbackup|music,photo,Team Docs||"
		  "2008/01/31 23:59|success|0"},
		 "ftplowport=\"1\"\nlast_usbbkpid=\"20071231000000-ZX1\"\n", kNewUsbLine, ""},
		{"maxshares zero", "maxshares=\"0\"\n", kept, nullptr, {}, kept, kOldUsbLine,
		 " Invalid maxshares!! szFile=[/etc.defaults/zepainfo.conf], szKey=[maxshares], value=[0]"},
		{"maxshares negative", "maxshares=\"-3\"\n", kept, nullptr, {}, kept, kOldUsbLine,
		 " Invalid maxshares!! szFile=[/etc.defaults/zepainfo.conf], szKey=[maxshares], "
		 "value=[-3]"},
		{"id too long", "maxshares=\"64\"\n", "usbbkpid=\"20080131235900-ZX1234-0001-extra\"\n",
		 nullptr, {}, "usbbkpid=\"20080131235900-ZX1234-0001-extra\"\n", kOldUsbLine,
		 " MOLBFileGetKeyValue() failed!! szFile=[/etc/zepainfo.conf], szKey=[usbbkpid], "
		 "zepaerr=[0x0100]"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		testkit::Syslog log;
		LayAppliance(c.info, std::string(kOldUsbLine));
		testkit::WriteFile("/etc.defaults/zepainfo.conf", c.defaults);
		unlink("/etc/zepalocalbkp.conf");
		if (c.local)
			testkit::WriteFile("/etc/zepalocalbkp.conf", c.local);

		UpdateUSBBackupConfig();

		EXPECT_EQ(LocalSets(), c.sets);
		EXPECT_EQ(Read("/etc/zepainfo.conf"), c.infoAfter);
		EXPECT_EQ(Read("/etc/crontab"), c.crontabAfter);
		if (!c.logged.empty()) {
			EXPECT_EQ(upd::CountLogged(log, "updater:", c.logged), 1);
		}
	}
}

// Builds that kept the USB backup keys never had /etc/zepauser.conf, without which the
// user index, and so the share index, cannot be built: the internal shares are still
// found, and the user file the configuration phase writes later starts empty.
TEST(UpdaterBackupSets, UsbSharesListedWithoutTheUserFileOfNewerBuilds)
{
	LayAppliance(std::string(kUsbKeys), std::string(kOldUsbLine));
	ASSERT_EQ(unlink("/etc/zepauser.conf"), 0);

	UpdateUSBBackupConfig();

	EXPECT_EQ(LocalSets(), std::vector<std::string>{"MyBackupSet|3|20080131235900-ZX1234|usbbackup|"
	                                                "music,photo,Team Docs||2008/01/31 23:59|success|0"});
	EXPECT_EQ(Read("/etc/zepauser.conf"), "");
	EXPECT_EQ(Read("/etc/crontab"), kNewUsbLine);
}

// The new schedule cannot be written (a crontab that is a link, which no rewrite writes
// through, though it reads): the old one stays, so the backup keeps running on its days.
TEST(UpdaterBackupSets, UsbScheduleStaysWhenTheNewOneCannotBeWritten)
{
	testkit::Syslog log;
	LayAppliance(kUsbKeys, std::string(kNetLine) + kOldUsbLine);
	ASSERT_EQ(rename("/etc/crontab", "/etc/crontab.real"), 0);
	ASSERT_EQ(symlink("crontab.real", "/etc/crontab"), 0);

	UpdateUSBBackupConfig();

	EXPECT_EQ(LocalSets().size(), 1u);
	EXPECT_EQ(Read("/etc/crontab"), std::string(kNetLine) + kOldUsbLine);
	EXPECT_EQ(upd::CountLogged(log, "updater:",
	                           " ZEPAScheduleSet() failed!! szCmd=[/usr/zepa/bin/zepalocalbkp -a "
	                           "\"MyBackupSet\"], errno=[0x0900]"),
	          1);
}

// Every allocation of the step fails in turn, the join's growth among them: in each run
// the set is written whole or not at all, no key goes before the set stands, the backup
// keeps a schedule, and nothing reads memory the failed join freed (the sanitizer build
// watches). The share index is built once beforehand, so each run makes the same calls.
TEST(UpdaterBackupSets, AllocationFailuresLoseNothing)
{
	// Share names that outgrow the one share's worth of room "maxshares" 1 gives.
	std::string conf = kSmbConf, joined;
	for (int i = 0; i < 20; i++) {
		std::string name = "archive_" + std::to_string(10 + i) + "_" + std::string(20, 'a' + i);
		conf += "[" + name + "]\n\tpath=/volume1/" + name + "\n";
		joined += name + ",";
	}
	const std::string full = "MyBackupSet|3|20080131235900-ZX1234|usbbackup|" + joined +
	                         "music,photo,Team Docs||2008/01/31 23:59|success|0";
	LayAppliance(kUsbKeys, kOldUsbLine);
	testkit::WriteFile("/usr/zepa/etc/smb.conf", conf);
	users::SetMtime("/usr/zepa/etc/smb.conf", 1500000000);
	testkit::WriteFile("/etc.defaults/zepainfo.conf", "maxshares=\"1\"\n");
	MOLBSZLIST *list = PslMOLBSzListAlloc(512);
	ASSERT_EQ(ZEPAShareEnum(&list, SHARE_ENUM_INTERNAL), 23);
	MOLBSzListFree(list);

	bool joinFailed = false, completed = false;
	for (int nth = 1; nth < 400 && !completed; nth++) {
		SCOPED_TRACE(nth);
		testkit::Syslog log;
		testkit::WriteFile("/etc/zepainfo.conf", kUsbKeys);
		testkit::WriteFile("/etc/crontab", kOldUsbLine);
		unlink("/etc/zepalocalbkp.conf");
		MOLBFaultSimSet(MOLB_FAULT_ALLOC, nth, ENOMEM, 1);
		UpdateUSBBackupConfig();
		// Calls still to come before the armed one: none when the step reached it.
		bool fired = true;
		for (int i = 0; i < nth && fired; i++)
			fired = MOLBFaultSim(MOLB_FAULT_ALLOC) == 0;
		MOLBFaultSimReset();
		completed = !fired;

		const std::string info = Read("/etc/zepainfo.conf"), crontab = Read("/etc/crontab");
		std::vector<std::string> sets = LocalSets();
		if (sets.empty()) {
			EXPECT_EQ(info, kUsbKeys);
			EXPECT_EQ(crontab, kOldUsbLine);
		} else {
			ASSERT_EQ(sets.size(), 1u);
			// A failed share listing stops the step: never a set that backs up no share.
			EXPECT_EQ(sets[0], full);
			EXPECT_NE(info.find("last_usbbkpid=\"20071231000000-ZX1\"\n"), std::string::npos);
			EXPECT_TRUE(crontab == kOldUsbLine || crontab == kNewUsbLine ||
			            crontab == std::string(kOldUsbLine) + kNewUsbLine)
			    << crontab;
		}
		if (completed) {
			EXPECT_EQ(sets, std::vector<std::string>{full});
			EXPECT_EQ(info, "last_usbbkpid=\"20071231000000-ZX1\"\n");
			EXPECT_EQ(crontab, kNewUsbLine);
		}
		joinFailed = joinFailed ||
		             upd::CountLogged(log, "updater:", " MOLBStrJoin() failed!! zepaerr=[0x0200]") > 0;
	}
	EXPECT_TRUE(completed);
	EXPECT_TRUE(joinFailed);
}

} // namespace
