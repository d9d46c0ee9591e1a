/*
 * Lays out the whole-update tests' appliance and compares what two updater runs leave behind.
 * LayAppliance clears the sandbox folders, writes every entry of kSettings with its mode, lays the
 * package through LayPackage and resets the emulator's faults, kernel, flash, partition windows
 * and log. Snapshot then walks kRoots and the shutdown marker into a Tree, adding the flash and
 * window text, and ExpectSameTree reports each path whose entries differ. Trace records one strace
 * run and numbers each call within its name, so Killed can replay the run and deliver SIGKILL at
 * exactly that call.
 */
#include "demo_appliance.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>

#include <gtest/gtest.h>

#include "appliance.h"
#include "flash_package.h"
#include "testkit.h"
#include "updater_run.h"

namespace testkit::demo {

namespace {

namespace ap = testkit::appliance;
using testkit::flash::FisImages;
using testkit::flash::FisOldFlash;
using testkit::flash::FisWindows;
using testkit::flash::kFisOld;

// What an appliance of build 660 keeps (the demo's settings), with eth0 at MTU 9000.
struct Setting {
	// An absolute path; LayAppliance creates its parent folder from the text before the last '/'.
	const char *path;
	const char *text;
	// Applied when the file is written and again by chmod afterwards.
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
// The folders the update may change, and the marker of a clean shutdown.
const char *const kRoots[] = {"/etc", "/etc.defaults", "/usr/zepa", "/var/services", "/volume1"};
// Walked on its own by Snapshot; while it is absent, the tree simply has no entry for it.
const char kMarker[] = "/.NormalShutdown";

// Adds path, and for a folder everything beneath it, to tree. Each value is a head of octal mode
// and uid:gid, followed by a link's target, a regular file's text, or nothing. lstat keeps links
// from being followed, and a path that cannot be stat'ed is left out.
void Walk(const std::string &path, Tree &tree)
{
	struct stat st;
	if (lstat(path.c_str(), &st) != 0)
		return;
	char head[64];
	// For example, a regular file of mode 0644 owned by root gives "100644 0:0 ".
	snprintf(head, sizeof head, "%06o %u:%u ", (unsigned)st.st_mode, (unsigned)st.st_uid,
	         (unsigned)st.st_gid);
	if (S_ISLNK(st.st_mode)) {
		char target[4096];
		// readlink does not terminate the buffer, so n is the length; on failure (-1) the target
		// is recorded as empty.
		ssize_t n = readlink(path.c_str(), target, sizeof target);
		tree[path] = head + std::string(target, n > 0 ? n : 0);
	} else if (S_ISREG(st.st_mode)) {
		// An unreadable file still gets an entry, so both runs compare it the same way.
		tree[path] = head + testkit::ReadFile(path).value_or("<unreadable>");
	} else {
		tree[path] = head;
	}
	if (S_ISDIR(st.st_mode)) {
		for (const std::string &name : testkit::ListDir(path)) {
			// The library cache under /etc is never compared.
			if (path != "/etc" || name != "ld.so.cache")
				Walk(path + "/" + name, tree);
		}
	}
}

} // namespace

// The build 800 fields of the package's VERSION, without its unique and extractsize lines.
const char kBootedVersion[] =
	"majorversion=\"2\"\nminorversion=\"1\"\nbuildphase=\"0\"\nbuildnumber=\"800\"\n";

void LayPackage(const std::string &dir, const std::string &version)
{
	testkit::MakeDirs(dir);
	testkit::WriteFile(dir + "/VERSION", version);
	for (const auto &[name, data] : FisImages())
		testkit::WriteFile(dir + "/" + name, data);
	// symlink fails when the name already exists, so an earlier link is removed first.
	unlink((dir + "/updater").c_str());
	ASSERT_EQ(symlink(ZEPA_UPDATER_PATH, (dir + "/updater").c_str()), 0);
}

void LayAppliance()
{
	// What the sandbox bound in these (the library cache, a checkout under /tmp) stays.
	testkit::MakeDirs("/var/services");
	for (const char *dir : {"/etc", "/etc.defaults", "/usr/zepa", "/var/services", "/volume1", "/tmp"})
		ASSERT_TRUE(testkit::ClearFolder(dir)) << dir;
	// These lie outside the cleared folders, so they are removed separately.
	ASSERT_EQ(testkit::Shell("rm -rf /initrd /.NormalShutdown /var/log/zepaupdate.log"), 0);
	for (const Setting &s : kSettings) {
		std::string path = s.path;
		// For example "/usr/zepa/etc/private/smbpasswd" needs "/usr/zepa/etc/private".
		testkit::MakeDirs(path.substr(0, path.rfind('/')));
		testkit::WriteFile(path, s.text, s.mode);
		// Sets the mode again directly, so it holds whatever mode WriteFile leaves.
		chmod(s.path, s.mode);
	}
	for (const char *folder : {"/volume1/photo", "/volume1/music", "/volume1/homes", "/initrd"})
		testkit::MakeDirs(folder);
	const std::string package = testkit::updater::kPackageDir;
	// Rewrites the package with the VERSION it holds by now, or an empty one when there is none.
	LayPackage(package, testkit::ReadFile(package + "/VERSION").value_or(""));
	// Resets the emulator: no faults, no kernel, the old FIS flash with its windows, and an empty
	// log.
	ap::Set("faults", "");
	ap::Set("kernel", "");
	ap::SetFlash(FisOldFlash());
	ap::Set("mtd", FisWindows(kFisOld));
	ap::ClearLog();
}

Tree Snapshot()
{
	Tree tree;
	for (const char *root : kRoots)
		Walk(root, tree);
	Walk(kMarker, tree);
	// These keys cannot collide with the absolute paths Walk records.
	tree["<flash>"] = ap::Flash();
	tree["<mtd>"] = ap::Get("mtd");
	return tree;
}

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

std::vector<Call> Trace(const std::string &updater, int stringSize, int status)
{
	EXPECT_EQ(testkit::RunTraced({"-o", "/run/trace", "-s", std::to_string(stringSize)}, updater),
	          status);
	std::string text = testkit::ReadFile("/run/trace").value_or("");
	std::vector<Call> calls;
	std::map<std::string, size_t> seen;
	// strace starts a call line with its name and '(', whereas signal lines begin with "---" and
	// exit lines with "+++", so neither of those matches.
	static const std::regex call(R"(^([a-z_0-9]+)\()");
	size_t at = 0;
	// A final line without '\n' is not read.
	for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
		std::string line = text.substr(at, end - at);
		std::smatch m;
		if (std::regex_search(line, m, call)) // not a signal, nor an exit
			calls.push_back({m[1], ++seen[m[1]], line});
	}
	return calls;
}

bool Killed(const std::string &updater, const Call &c)
{
	// Traces only that call's name and injects SIGKILL at its nth occurrence; RunTraced's -1 is
	// taken as the kill.
	return testkit::RunTraced({"-o", "/dev/null", "-e", "trace=" + c.name, "-e",
	                           "inject=" + c.name + ":signal=KILL:when=" + std::to_string(c.nth)},
	                          updater) == -1;
}

} // namespace testkit::demo
