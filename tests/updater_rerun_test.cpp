// A whole update of the demo's appliance (scripts/demo-appliance: build 660 with its
// users, shares, USB and network backups and schedules, eth0 at MTU 9000, to build 800),
// killed at points spread over each phase (fix-ups, flash, configuration and the end),
// then run again with the same package: right after the kill the system's own tools
// accept the account files, smb.conf and the crontab, and the second run ends with 0 and
// leaves every file, mode and owner, and the flash, as one uninterrupted update does. A
// kill between the flash and the configuration phase followed by a boot of the new flash
// ends the same way.
#include <dirent.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "appliance.h"
#include "cron_probe.h"
#include "flash_package.h"
#include "samba_probe.h"
#include "testkit.h"
#include "updater_run.h"
#include "zepa_user.h"

namespace {

namespace ap = testkit::appliance;
namespace upd = testkit::updater;
using testkit::flash::FisImages;
using testkit::flash::FisOldFlash;
using testkit::flash::FisWindows;
using testkit::flash::kFisOld;

const std::string kPackage = upd::kPackageDir;

// What an appliance of build 660 keeps (the demo's settings), with eth0 at MTU 9000.
struct Setting {
	const char *path;
	const char *text;
	mode_t mode;
};
const Setting kSettings[] = {
	{"/etc/passwd",
	 "root:x:0:0:root:/root:/bin/sh\n"
	 "admin:x:1024:100:System default user:/volume1/homes/admin:/bin/sh\n"
	 "guest:x:1025:100:Guest:/nonexist:/bin/false\n"
	 "alice:x:1026:100:Alice:/volume1/homes/alice:/sbin/nologin\n"
	 "bob:x:1027:100:Bob:/volume1/homes/bob:/sbin/nologin\n",
	 0644},
	{"/etc/shadow",
	 "root:*:14000:0:99999:7:::\n"
	 "admin:$1$Zq8vNe2r$QWJmrU4Ydd3Dfy6nO8gkr0:14000:0:99999:7:::\n"
	 "guest:*:14000:0:99999:7:::\n"
	 "alice:$1$k3JfPa9w$3o2Yx4b0cXrVvT0y0m3mS1:14000:0:99999:7:::\n"
	 "bob:$1$Rm2eTq8s$9aPbqvTb0S6b8o1m0NwVb/:14000:0:99999:7:::\n",
	 0600},
	{"/etc/group", "root:x:0:\nusers:x:100:\nadministrators:x:101:admin\nphotographers:x:1028:alice,bob\n",
	 0644},
	{"/etc/group_desc", "", 0644},
	{"/etc/zepauser.conf", "admin:0:\nalice:0:\nbob:0:\n", 0644},
	{"/usr/zepa/etc/private/smbpasswd",
	 "admin:1024:E52CAC67419A9A224A3B108F3FA6CB6D:8846F7EAEE8FB117AD06BDD830B7586C:[U          ]:LCT-4A000000:\n"
	 "alice:1026:AAD3B435B51404EEAAD3B435B51404EE:31D6CFE0D16AE931B73C59D7E0C089C0:[U          ]:LCT-4A000001:\n",
	 0600},
	{"/usr/zepa/etc/smb.conf",
	 "[global]\n\tworkgroup=ZEPAGROUP\n\tsecurity=user\n"
	 "[photo]\n\tpath=/volume1/photo\n\twrite list=@photographers\n"
	 "[music]\n\tpath=/volume1/music\n",
	 0644},
	{"/etc/mail", "alice=\"alice@zepa.example\"\n", 0644},
	{"/etc/zepainfo.conf",
	 "unique=\"kelvoran_powerpc_1hd\"\ncodepage=\"enu\"\ndownload_enabled=\"yes\"\n"
	 "usbbkpid=\"20090314221500-ZU0001\"\nusbbkpresult=\"success\"\neth0_mtu=\"9000\"\n",
	 0644},
	{"/etc/crontab",
	 "0\t3\t*\t*\t1,3,5\troot\t/usr/zepa/bin/zepausbbkp\n"
	 "30\t2\t*\t*\t*\troot\t/usr/zepa/bin/zepanetbkp Nightly\n",
	 0644},
	{"/etc/zepanetbkp.conf",
	 "[Nightly]\n\tbkp_server=\"vault\"\n\tbkp_ip=\"192.0.2.10\"\n\tbkp_module=\"NetBackup\"\n"
	 "\tbkp_auth_user=\"backup\"\n\tbkp_shares=\"photo,music\"\n\tlast_bkp_status=\"0\"\n",
	 0644},
	{"/var/services/NetBackup/Nightly/configbackup.cfz", "saved configuration of Nightly\n", 0644},
	{"/etc.defaults/VERSION",
	 "majorversion=\"2\"\nminorversion=\"0\"\nbuildphase=\"0\"\nbuildnumber=\"660\"\n", 0644},
	{"/etc.defaults/zepainfo.conf",
	 "unique=\"kelvoran_powerpc_1hd\"\nmaxshares=\"32\"\nsupportMTU=\"yes\"\n", 0644},
	{"/run/sfdisk/hda", "/dev/hda1 63 2000062 2000000 83 Linux\n", 0644},
	{"/volume1/upd@te/VERSION",
	 "unique=\"kelvoran_powerpc_1hd\"\nmajorversion=\"2\"\nminorversion=\"1\"\nbuildphase=\"0\"\n"
	 "buildnumber=\"800\"\nextractsize=\"1000\"\n",
	 0644},
};
// What the new flash's system says of itself once booted.
const char kBootedVersion[] =
	"majorversion=\"2\"\nminorversion=\"1\"\nbuildphase=\"0\"\nbuildnumber=\"800\"\n";

// The folders the update may change, and the marker of a clean shutdown.
const char *const kRoots[] = {"/etc", "/etc.defaults", "/usr/zepa", "/var/services", "/volume1"};
const char kMarker[] = "/.NormalShutdown";

void LayAppliance()
{
	// What the sandbox bound in these (the library cache, a checkout under /tmp) stays.
	testkit::MakeDirs("/var/services");
	for (const char *dir : {"/etc", "/etc.defaults", "/usr/zepa", "/var/services", "/volume1", "/tmp"})
		ASSERT_TRUE(testkit::ClearFolder(dir)) << dir;
	ASSERT_EQ(testkit::Shell("rm -rf /initrd /.NormalShutdown /var/log/zepaupdate.log"), 0);
	for (const Setting &s : kSettings) {
		std::string path = s.path;
		testkit::MakeDirs(path.substr(0, path.rfind('/')));
		testkit::WriteFile(path, s.text, s.mode);
		chmod(s.path, s.mode);
	}
	for (const char *folder : {"/volume1/photo", "/volume1/music", "/volume1/homes", "/initrd"})
		testkit::MakeDirs(folder);
	for (const auto &[name, data] : FisImages())
		testkit::WriteFile(kPackage + "/" + name, data);
	// The updater runs by this path, which names its package directory.
	ASSERT_EQ(symlink(ZEPA_UPDATER_PATH, (kPackage + "/updater").c_str()), 0);
	ap::Set("faults", "");
	ap::Set("kernel", "");
	ap::SetFlash(FisOldFlash());
	ap::Set("mtd", FisWindows(kFisOld));
	ap::ClearLog();
}

// path -> its kind, mode, owner and contents (a link's target), for every entry under
// the roots, and the flash with its partition windows.
using Tree = std::map<std::string, std::string>;

void Walk(const std::string &path, Tree &tree)
{
	struct stat st;
	if (lstat(path.c_str(), &st) != 0)
		return;
	char head[64];
	snprintf(head, sizeof head, "%06o %u:%u ", (unsigned)st.st_mode, (unsigned)st.st_uid,
	         (unsigned)st.st_gid);
	if (S_ISLNK(st.st_mode)) {
		char target[4096];
		ssize_t n = readlink(path.c_str(), target, sizeof target);
		tree[path] = head + std::string(target, n > 0 ? n : 0);
	} else if (S_ISREG(st.st_mode)) {
		tree[path] = head + testkit::ReadFile(path).value_or("<unreadable>");
	} else {
		tree[path] = head;
	}
	if (S_ISDIR(st.st_mode)) {
		for (const std::string &name : testkit::ListDir(path)) {
			if (path != "/etc" || name != "ld.so.cache")
				Walk(path + "/" + name, tree);
		}
	}
}

Tree Snapshot()
{
	Tree tree;
	for (const char *root : kRoots)
		Walk(root, tree);
	Walk(kMarker, tree);
	tree["<flash>"] = ap::Flash();
	tree["<mtd>"] = ap::Get("mtd");
	return tree;
}

// Every path whose entry differs, with both sides (short ones whole).
void ExpectSameTree(const Tree &want, const Tree &got)
{
	auto show = [](const Tree &t, const std::string &path) {
		auto it = t.find(path);
		if (it == t.end())
			return std::string("<none>");
		return it->second.size() > 400 ? it->second.substr(0, 400) + "..." : it->second;
	};
	std::vector<std::string> paths;
	for (const auto &[path, entry] : want)
		paths.push_back(path);
	for (const auto &[path, entry] : got)
		paths.push_back(path);
	std::sort(paths.begin(), paths.end());
	paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
	for (const std::string &path : paths) {
		auto a = want.find(path), b = got.find(path);
		if (a == want.end() || b == got.end() || a->second != b->second) {
			ADD_FAILURE() << path << "\n  uninterrupted: " << show(want, path)
			              << "\n  after the kill and the second run: " << show(got, path);
		}
	}
}

int RunUpdater()
{
	return upd::Run(kPackage + "/updater").status;
}

// One system call of a traced run: its name, which call of that name it is, its line.
struct Call {
	std::string name;
	size_t nth;
	std::string line;
};

// The phases of one update, each a range of its calls.
struct Phases {
	std::vector<Call> calls;
	size_t fixups, flash, written, config;
};

// Every system call of one uninterrupted update, and where its phases begin: the
// progress texts "A:100", "P:0", the last "P:100" and "C:0" are written as each begins.
Phases TraceUpdate()
{
	Phases p{};
	LayAppliance();
	EXPECT_EQ(testkit::RunTraced({"-o", "/run/trace", "-s", "32"}, kPackage + "/updater"), 0);
	std::string text = testkit::ReadFile("/run/trace").value_or("");
	std::map<std::string, size_t> seen;
	static const std::regex call(R"(^([a-z_0-9]+)\()");
	size_t at = 0;
	for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
		std::string line = text.substr(at, end - at);
		std::smatch m;
		if (!std::regex_search(line, m, call))
			continue; // a signal, an exit
		p.calls.push_back({m[1], ++seen[m[1]], line});
	}
	auto find = [&](const std::string &progress) {
		for (size_t i = 0; i < p.calls.size(); i++) {
			if (p.calls[i].name == "write" &&
			    p.calls[i].line.find(", \"" + progress + ":") != std::string::npos)
				return i;
		}
		ADD_FAILURE() << "no progress " << progress << " in the trace";
		return p.calls.size();
	};
	p.fixups = find("A") + 1;
	p.flash = find("P:0");
	p.config = find("C:0");
	// The verification reaches "P:100" too: the driver's own comes last, after the record
	// says the flash is written.
	for (p.written = p.config; p.written > p.flash; p.written--) {
		if (p.calls[p.written].name == "write" &&
		    p.calls[p.written].line.find(", \"P:100:") != std::string::npos)
			break;
	}
	// "A:100" is the last 'A' text: the first write of "A:" found is "A:0".
	for (size_t i = p.flash; i-- > 0;) {
		if (p.calls[i].name == "write" && p.calls[i].line.find(", \"A:100:") != std::string::npos) {
			p.fixups = i + 1;
			break;
		}
	}
	return p;
}

// The updater killed as it enters the call; false when the run reached its end instead.
bool Killed(const Call &c)
{
	return testkit::RunTraced({"-o", "/dev/null", "-e", "trace=" + c.name, "-e",
	                           "inject=" + c.name + ":signal=KILL:when=" + std::to_string(c.nth)},
	                          kPackage + "/updater") == -1;
}

// The files as the system's own tools read them right after the kill. A kill inside an
// account change leaves its record: the files are then judged once the next account
// operation (here a read) has rolled the change back, as it does for every reader. True
// when one was open.
bool ExpectToolsAccept(testkit::Syslog &log)
{
	const bool open = testkit::Exists("/etc/.zepa_account_txn");
	if (open) {
		ZEPAUSER *user = nullptr;
		EXPECT_GE(ZEPAUserGet("root", &user), 0);
		ZEPAUserFree(user);
		EXPECT_FALSE(testkit::Exists("/etc/.zepa_account_txn"));
	}
	SCOPED_TRACE(open ? "after the roll-back of the account change the kill cut off"
	                  : "right after the kill");
	EXPECT_EQ(testkit::Shell("pwck -r -q /etc/passwd /etc/shadow > /run/pwck.out 2>&1"), 0)
	    << testkit::ReadFile("/run/pwck.out").value_or("") << testkit::ReadFile("/etc/passwd").value_or("");
	EXPECT_EQ(testkit::Shell("grpck -r /etc/group > /run/grpck.out 2>&1"), 0)
	    << testkit::ReadFile("/run/grpck.out").value_or("") << testkit::ReadFile("/etc/group").value_or("");
	EXPECT_EQ(testkit::samba::Testparm("/usr/zepa/etc/smb.conf")["!"]["status"], "0")
	    << testkit::ReadFile("/usr/zepa/etc/smb.conf").value_or("");
	EXPECT_TRUE(testkit::CronLoadedCleanly(log)) << testkit::ReadFile("/etc/crontab").value_or("");
	return open;
}

// The second run finished what the first began: nothing of the update is left over.
void ExpectFinished()
{
	EXPECT_FALSE(testkit::Exists(kPackage + "/b@ckup"));
	EXPECT_FALSE(testkit::Exists(kPackage + "/b@ckup.state"));
	EXPECT_FALSE(testkit::Exists(kPackage + "/b@ckup.mtu"));
	EXPECT_FALSE(testkit::Exists(upd::kMessage)) << testkit::ReadFile(upd::kMessage).value_or("");
	EXPECT_EQ(testkit::ReadFile(upd::kProgress).value_or(""), "R:0:        ");
	EXPECT_NE(testkit::ReadFile("/etc/zepainfo.conf").value_or("").find("eth0_mtu=\"9000\"\n"),
	          std::string::npos);
}

// A kill point costs two updates of the whole appliance: 24 shards keep the longest
// case under half its time-out on a loaded machine.
constexpr int kShards = 24;
constexpr int kPointsPerPhase = 120; // over all shards
constexpr int kBootPoints = 24;

class UpdateRerun : public testing::TestWithParam<int> {
protected:
	testkit::Syslog log;
};

TEST_P(UpdateRerun, KillAnywhereThenTheSamePackageAgain)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the updater";
#endif
	LayAppliance();
	ASSERT_EQ(RunUpdater(), 0);
	const Tree reference = Snapshot();
	Phases p = TraceUpdate();
	ASSERT_LT(p.fixups, p.flash);
	ASSERT_LT(p.flash, p.written);
	ASSERT_LT(p.written, p.config);
	const std::pair<const char *, std::pair<size_t, size_t>> phases[] = {
		{"fix-ups", {p.fixups, p.flash}},
		{"flash", {p.flash, p.written}},
		{"configuration and end", {p.written, p.calls.size()}},
	};
	int killed = 0, points = 0, inChange = 0;
	const int step = kShards * testkit::KillPointStride();
	for (const auto &[phase, range] : phases) {
		auto [from, to] = range;
		for (int k = GetParam(); k < kPointsPerPhase; k += step) {
			const Call &c = p.calls[from + (to - from) * k / kPointsPerPhase];
			SCOPED_TRACE(std::string(phase) + ": killed at " + c.line);
			LayAppliance();
			points++;
			if (!Killed(c))
				continue;
			killed++;
			inChange += ExpectToolsAccept(log);
			ASSERT_EQ(RunUpdater(), 0);
			ExpectFinished();
			ExpectSameTree(reference, Snapshot());
		}
	}
	// The runs repeat the traced one call for call but for a few calls of their own.
	EXPECT_GE(killed, points - 1);
	printf("%d of %d points killed, %d inside an account change\n", killed, points, inChange);
}

// Killed once the new flash is whole and before the configuration is (at its first calls
// and inside it), then the new flash booted: its system says build 800 and /tmp starts
// empty. The same package refuses nothing: the configuration phase runs now.
TEST_P(UpdateRerun, KillAfterTheFlashThenABoot)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the updater";
#endif
	LayAppliance();
	ASSERT_EQ(RunUpdater(), 0);
	testkit::WriteFile("/etc.defaults/VERSION", kBootedVersion);
	const Tree reference = Snapshot();
	Phases p = TraceUpdate();
	ASSERT_LT(p.written, p.config);
	// From just after the record says the flash is written to the middle of the
	// configuration phase.
	size_t from = p.written, to = p.config + (p.calls.size() - p.config) / 2;
	for (int k = GetParam(); k < kBootPoints; k += kShards * testkit::KillPointStride()) {
		const Call &c = p.calls[from + (to - from) * k / kBootPoints];
		SCOPED_TRACE("killed at " + c.line);
		LayAppliance();
		if (!Killed(c))
			continue;
		testkit::WriteFile("/etc.defaults/VERSION", kBootedVersion);
		ASSERT_TRUE(testkit::ClearFolder("/tmp"));
		ASSERT_EQ(RunUpdater(), 0) << testkit::ReadFile(upd::kLog).value_or("");
		ExpectFinished();
		ExpectSameTree(reference, Snapshot());
	}
}

// Every call from the one that creates the file the USB backup migration writes (or its
// temporary) to the last that names it, and from the first that names a configuration
// backup's "@app" folder to the move into it: the file appears whole or not at all, and
// the folder gets its mode also when a killed run made it.
TEST_P(UpdateRerun, KillWhereAFileOrFolderIsCreated)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the updater";
#endif
	LayAppliance();
	ASSERT_EQ(RunUpdater(), 0);
	const Tree reference = Snapshot();
	Phases p = TraceUpdate();
	struct Window {
		const char *name, *first; // the calls that name it; the first must hold this too
		size_t after;             // calls past the last that names it
	};
	for (const Window &w : {Window{"zepalocalbkp.conf", "O_CREAT", 1},
	                        Window{"\"@app\"", "", 4}}) {
		size_t from = p.calls.size(), to = 0;
		for (size_t i = p.fixups; i < p.flash; i++) {
			const std::string &line = p.calls[i].line;
			if (line.find(w.name) == std::string::npos)
				continue;
			if (from == p.calls.size() && line.find(w.first) != std::string::npos)
				from = i;
			to = i + w.after;
		}
		ASSERT_LT(from, to) << w.name;
		for (size_t i = from + GetParam(); i < to; i += kShards * testkit::KillPointStride()) {
			SCOPED_TRACE(std::string("killed at ") + p.calls[i].line);
			LayAppliance();
			if (!Killed(p.calls[i]))
				continue;
			auto local = testkit::ReadFile("/etc/zepalocalbkp.conf");
			EXPECT_TRUE(!local || local->find("[MyBackupSet]\n") == 0) << *local;
			ASSERT_EQ(RunUpdater(), 0);
			ExpectFinished();
			ExpectSameTree(reference, Snapshot());
		}
	}
}

INSTANTIATE_TEST_SUITE_P(Shard, UpdateRerun, testing::Range(0, kShards));

} // namespace
