// Account changes killed at every few system calls: a user renamed, a user created, a
// group renamed, shares changed, a password given to the guest account (which closes the
// AFP guest login), the user changes that reach the rsync server (the user "rsync"
// created, admin's password changed), a user deleted through the user index alone and as
// the appliance deletes one (index, share lists, groups under the account locks), a group
// deleted with its "@name" share entries, each in a child program that strace ends with
// SIGKILL. After each kill the library and the files show the whole old state or the
// whole new one, the rsync secrets in step with the passwords as a real daemon judges
// them, a user's home folder once the user stands; the next read and the next change
// leave nothing of the cut-off one behind, and no secret file is ever open to others. Two
// writers at once both complete; writers of different lock sets only ever meet as locks
// do; a reader queued behind a writer killed in its commit reads what stays; an index
// handle's change and a whole operation keep out of each other's way. The rsync user
// changes with one rename or fsync failing at each such call in turn fail whole or
// succeed whole, the daemon's answer included; a change killed together with its daemon
// guard leaves the daemon to the next account operation, which starts it.
#include <crypt.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fault_sim.h"
#include "molb_error.h"
#include "molb_file.h"
#include "molb_list.h"
#include "rsync_daemon.h"
#include "samba_probe.h"
#include "account_fixture.h"
#include "testkit.h"
#include "molb_hash.h"
#include "zepa_ftputil.h"
#include "zepa_group.h"
#include "zepa_group_db.h"
#include "zepa_netbkp.h"
#include "zepa_share.h"
#include "zepa_share_db.h"
#include "zepa_user.h"
#include "zepa_user_db.h"
#include "zepa_user_list.h"

namespace {

using testkit::ReadFile;
using testkit::Shell;
using testkit::WriteFile;
using namespace testkit::accounts;
using User = UserRecord;

const char kBobCrypt[] = "$1$bbbbbbbb$K1mHgqVAz1Z/YsHgZkEk00";
// Every password the changes set; a crypt string of it reads the same in every run.
const char kPassword[] = "pw";
// admin's password as the rsync secrets file of the box holds it
const char kAdminOld[] = "Adm-old";

// The box's users and erin, who stands in no group or share list.
const std::string kPasswd = testkit::accounts::BoxPasswd(true) +
                            "erin:x:1032:100:Erin:/var/services/homes/erin:/bin/sh\n";
const std::string kShadow = testkit::accounts::BoxShadow(true) +
                            "erin:$1$eeeeeeee$K1mHgqVAz1Z/YsHgZkEk00:19000:0:99999:7:::\n";
const std::string kSmbPasswd =
	std::string(testkit::accounts::kBoxSmbPasswd) +
	"erin:1032:E52CAC67419A9A224A3B108F3FA6CB6D:8846F7EAEE8FB117AD06BDD830B7586C:[U          ]:LCT-5F000004:\n";
const char kGroup[] =
	"#$_@GID__INDEX@_$65538$\n"
	"users:x:100:\n"
	"smmsp:x:25:admin\n"
	"staff:x:65537:nobody,Alice,bob,nobody\n"
	"Sales:x:65538:nobody,carol,bob,nobody\n";
// bob and the group staff stand in every kind of share list.
const char kSmbConf[] =
	"[global]\n\tsecurity=user\n\tworkgroup=ZEPA\n"
	"[homes]\n\tpath=/volume1/homes\n"
	"[docs]\n\tpath=/volume1/docs\n\tvalid users=@staff,bob,Alice\n\twrite list=bob,Alice\n"
	"\tread list=@staff\n"
	"[vault]\n\tpath=/volume1/vault\n\tinvalid users=bob,@Sales\n\tvalid users=Alice,carol,@staff\n"
	"\tread list=Alice,carol\n\twrite list=@staff\n";


// The child marks where its change begins and ends with a call on these paths; only the
// stops between them are kill points.
const char kBegin[] = "/zepa-kill-sweep-begins";
const char kEnd[] = "/zepa-kill-sweep-ends";

std::string Join(const std::vector<std::string> &items, const char *sep)
{
	std::string out;
	for (const std::string &s : items)
		out += (out.empty() ? "" : sep) + s;
	return out;
}

std::string Upper(std::string s)
{
	std::transform(s.begin(), s.end(), s.begin(), ::toupper);
	return s;
}

struct Share {
	ZEPASHARE t{};
	Share(const char *name, const char *path, const char *invalid, const char *write,
	      const char *read, const char *comment)
	{
		t.szName = const_cast<char *>(name);
		t.szPath = const_cast<char *>(path);
		t.szInvalidUsers = const_cast<char *>(invalid);
		t.szWriteList = const_cast<char *>(write);
		t.szReadList = const_cast<char *>(read);
		t.szComment = const_cast<char *>(comment);
		t.fType = SHARE_FTYPE_NO_GUEST;
		t.browseable = 1;
	}
};

// The rsync server of the box: root's account with admin's old password.
std::string RsyncConf(const std::string &users)
{
	return std::string(testkit::RsyncDaemon::kGlobal) + testkit::RsyncDaemon::kModule +
	       "auth users = " + users + "\nsecrets file = /etc/rsyncd.secrets\n";
}

// The changes under test, as a caller makes them (and bob renamed Robert).
int CreateUser()
{
	User dave("dave", kPassword);
	return ZEPAUserSet(nullptr, &dave.u);
}

int RenameGroup()
{
	return RenameStaffToTeam({"Alice", "bob"});
}

int ChangeShares()
{
	if (MOLBFileLock(0x40 | MOLB_LOCK_EX, 5) < 0)
		return -1;
	int rc = -1;
	if (ZEPASHAREDB *db = ZEPAShareDBOpen()) {
		Share media("media", "/volume1/media", "", "@staff,Alice", "carol", "new");
		Share docs("docs", "/volume1/docs", "carol", "Alice", "@staff,bob", "changed");
		if (ZEPAShareDBSet(db, nullptr, &media.t) == 0 && ZEPAShareDBSet(db, "docs", &docs.t) == 0)
			rc = ZEPAShareDBDump(db);
		ZEPAShareDBClose(db);
	}
	MOLBFileUnlock(0x40);
	return rc;
}

// A user removed through the user index alone, as a caller of the index does it.
int DeleteUserIndex()
{
	int rc = -1;
	if (ZEPAUSERDB *db = ZEPAUserDBOpen()) {
		if (ZEPAUserDBDelete(db, "ERIN") == 0)
			rc = ZEPAUserDBDump(db);
		ZEPAUserDBClose(db);
	}
	return rc;
}

// The names of map taken out of every share list, then of every group (a name mapped to
// "" goes).
int DropFromLists(std::initializer_list<const char *> keys, bool groups)
{
	MOLBSZHASH *map = MOLBSzHashAlloc(512);
	if (!map)
		return -1;
	int rc = 0;
	for (const char *key : keys)
		if (MOLBSzHashSetValue(&map, key, "") < 0)
			rc = -1;
	if (rc == 0)
		rc = ZEPAUserModifySmbConf(map);
	if (rc == 0 && groups)
		rc = ZEPAUserModifyGroup(map);
	MOLBSzHashFree(map);
	return rc;
}

// A user deleted as the appliance deletes one: under the account locks, the index delete
// and dump, then the name out of the share lists and the groups.
int DeleteUserAsAppliance()
{
	if (MOLBFileLock(MOLB_LOCK_ACCOUNTS | MOLB_LOCK_EX, 5) < 0)
		return -1;
	int rc = -1;
	if (ZEPAUSERDB *db = ZEPAUserDBOpen()) {
		if (ZEPAUserDBDelete(db, "BOB") == 0)
			rc = ZEPAUserDBDump(db);
		ZEPAUserDBClose(db);
	}
	if (rc == 0)
		rc = DropFromLists({"BOB"}, true);
	MOLBFileUnlock(MOLB_LOCK_ACCOUNTS);
	return rc;
}

// A group deleted through the group index under the account locks, and its "@name"
// entries taken out of the share lists.
int DeleteGroupAsAppliance()
{
	if (MOLBFileLock(MOLB_LOCK_ACCOUNTS | MOLB_LOCK_EX, 5) < 0)
		return -1;
	int rc = -1;
	if (ZEPAGROUPDB *db = ZEPAGroupDBOpen()) {
		if (ZEPAGroupDBDelete(db, "STAFF", 5) == 0)
			rc = ZEPAGroupDBDump(db);
		ZEPAGroupDBClose(db);
	}
	if (rc == 0)
		rc = DropFromLists({"@STAFF"}, false);
	MOLBFileUnlock(MOLB_LOCK_ACCOUNTS);
	return rc;
}

// The user "rsync" comes in: a mail-group member with an rsync account.
int CreateRsync()
{
	User rsync("rsync", kPassword);
	return ZEPAUserSet(nullptr, &rsync.u);
}

// admin's password changes as the user pages change it: root's rsync secret follows.
int AdminPassword()
{
	ZEPAUSER *u = nullptr;
	if (ZEPAUserGet("admin", &u) != 0)
		return -1;
	std::string password = kPassword;
	u->szPasswd = password.data();
	const int rc = ZEPAUserSet(const_cast<char *>("admin"), u);
	ZEPAUserFree(u);
	return rc;
}

// The guest account gets a password: the AFP server's guest login closes with it.
int GuestPassword()
{
	ZEPAUSER *u = nullptr;
	if (ZEPAUserGet("guest", &u) != 0)
		return -1;
	std::string password = kPassword;
	u->szPasswd = password.data();
	const int rc = ZEPAUserSet(const_cast<char *>("guest"), u);
	ZEPAUserFree(u);
	return rc;
}

// root's rsync secret changed alone, as the rsync server's own page changes it.
int RootSecret()
{
	return ZEPANetBackupSetServerPasswd("root", "root", RsyncSecret("N3W").c_str(),
	                                    ZEPA_NETBKP_MODIFY);
}

struct Op {
	const char *name;
	int (*run)();
	bool indexes; // the indexes are built before the change (else it builds them first)
	const char *home = nullptr; // a user whose home folder stands whenever the user does
	bool created = false; // the user is new: its folder is given to it
	bool rsync = false; // judged by the rsync daemon too
};
const Op kOps[] = {
	{"RenameUser", RenameBob, false, "Robert"},
	{"CreateUser", CreateUser, true, "dave", true},
	{"RenameGroup", RenameGroup, false},
	{"ChangeShares", ChangeShares, true},
	{"CreateRsync", CreateRsync, true, "rsync", true, true},
	{"AdminPassword", AdminPassword, false, nullptr, false, true},
	{"GuestPassword", GuestPassword, true},
	{"DeleteUserIndex", DeleteUserIndex, true},
	{"DeleteUserAsAppliance", DeleteUserAsAppliance, true},
	{"DeleteGroupAsAppliance", DeleteGroupAsAppliance, true},
	{"RootSecret", RootSecret, true},
};

const Op &FindOp(const std::string &name)
{
	return testkit::FindNamed(kOps, name);
}

// The files of the box as the sandbox and the first lay-out left them: whatever else
// turns up in the watched folders is left by a change and goes before the next lay-out.
std::set<std::string> &Baseline()
{
	static std::set<std::string> files;
	return files;
}

std::set<std::string> Listing()
{
	std::set<std::string> out;
	for (const char *dir : kWatchedDirs)
		for (const std::string &name : testkit::ListDir(dir))
			out.insert(std::string(dir) + "/" + name);
	return out;
}

void Lay(bool indexes)
{
	LayFolders("/tmp/.db.* /volume1/homes");
	if (!Baseline().empty()) {
		for (const std::string &path : Listing()) {
			struct stat st;
			if (!Baseline().count(path) && lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
				unlink(path.c_str());
		}
	}
	AccountTexts texts = BoxTexts(true, kGroup, kSmbConf);
	texts.passwd = kPasswd;
	texts.shadow = kShadow;
	texts.smbPasswd = kSmbPasswd;
	WriteAccounts(texts, 1700000000);
	WriteFile("/etc/rsyncd.conf", RsyncConf("root"));
	WriteFile("/etc/rsyncd.secrets", "root:" + RsyncSecret(kAdminOld) + "\n", 0640);
	WriteFile("/usr/zepa/etc/afpd.conf", "- -tcp -noddp -uamlist uams_guest.so,uams_dhx.so\n");
	if (chown("/etc/rsyncd.secrets", 0, 25) != 0)
		abort();
	if (Baseline().empty())
		Baseline() = Listing();
	if (indexes)
		testkit::accounts::BuildIndexes("bob", "docs", "staff");
}

// What the library and the files say of the accounts, one fact per key. The library is
// asked first: a read is where a cut-off change may be found and mended.
using View = std::map<std::string, std::string>;

View Observe()
{
	View v;
	MOLBSZLIST *list = PslMOLBSzListAlloc(512);
	if (ZEPAUserEnum(&list, USER_ENUM_LOCAL) < 0)
		v["users"] = "enum failed " + Code();
	const std::vector<std::string> users = Items(list);
	MOLBSzListFree(list);
	if (!v.count("users"))
		v["users"] = Join(users, ",");
	for (const std::string &name : users) {
		ZEPAUSER *u = nullptr;
		if (ZEPAUserGet(name.c_str(), &u) != 0) {
			v["user " + name] = "get failed " + Code();
			continue;
		}
		char lm[33] = "", nt[33] = "";
		ZEPAUserGetSmbPasswd(name.c_str(), lm, sizeof lm, nt, sizeof nt);
		v["user " + name] = std::string(u->szName) + ":" + Crypted(u->szPasswd, kPassword) + ":" +
		                    std::to_string(u->uid) + ":" + std::to_string(u->gid) + ":" +
		                    u->szGecos + ":" + u->szHome + ":" + u->szShell + ":" + u->szMail +
		                    ":" + std::to_string(u->privilege) + ":" + lm + ":" + nt;
		ZEPAUserFree(u);
	}
	for (const char *name : {"users", "smmsp", "staff", "Sales", "team"}) {
		ZEPAGROUP *g = nullptr;
		if (ZEPAGroupGet(name, &g) != 0) {
			v[std::string("group ") + name] = "none " + Code();
			continue;
		}
		std::vector<std::string> members;
		for (char **m = g->ppszMember; m && *m; m++)
			members.push_back(*m);
		v[std::string("group ") + name] =
			std::string(g->szName) + ":" + std::to_string(g->gid) + ":" + Join(members, ",");
		ZEPAGroupFree(g);
	}
	list = PslMOLBSzListAlloc(512);
	if (ZEPAShareEnum(&list, SHARE_ENUM_INTERNAL | SHARE_ENUM_USB | SHARE_ENUM_ESATA) < 0)
		v["shares"] = "enum failed " + Code();
	const std::vector<std::string> shares = Items(list);
	MOLBSzListFree(list);
	if (!v.count("shares"))
		v["shares"] = Join(shares, ",");
	for (const std::string &name : shares) {
		ZEPASHARE *s = nullptr;
		if (ZEPAShareGet(name.c_str(), &s) != 0) {
			v["share " + name] = "get failed " + Code();
			continue;
		}
		v["share " + name] = std::string(s->szName) + "|" + s->szComment + "|" + s->szPath +
		                     "|" + s->szInvalidUsers + "|" + s->szWriteList + "|" + s->szReadList +
		                     "|" + std::to_string(s->fType);
		ZEPAShareFree(s);
	}
	// the line files as sets of lines; smb.conf, whose order carries its sections, whole
	for (const char *path : kAccountFiles) {
		std::optional<std::string> text = ReadFile(path);
		if (!text) {
			v[std::string("file ") + path] = "<missing>";
			continue;
		}
		if (strcmp(path, ZEPA_SMB_CONF_PATH) == 0) {
			v[std::string("file ") + path] = *text;
			continue;
		}
		std::vector<std::string> lines;
		for (const std::string &line : Lines(*text))
			lines.push_back(Normal(path, line, kPassword));
		std::sort(lines.begin(), lines.end());
		v[std::string("file ") + path] = Join(lines, "\n");
	}
	return v;
}

std::string Cut(const std::string &s)
{
	return s.size() > 400 ? s.substr(0, 400) + "..." : s;
}

// "" when now is one of the two states, else the facts that differ from the nearer one.
std::string Mix(const View &now, const View &before, const View &after)
{
	auto differing = [&](const View &want) {
		std::set<std::string> keys;
		for (const auto &[k, value] : now)
			if (!want.count(k) || want.at(k) != value)
				keys.insert(k);
		for (const auto &[k, value] : want)
			if (!now.count(k))
				keys.insert(k);
		return keys;
	};
	const std::set<std::string> fromOld = differing(before), fromNew = differing(after);
	if (fromOld.empty() || fromNew.empty())
		return "";
	const bool nearerOld = fromOld.size() <= fromNew.size();
	std::string out = nearerOld ? "nearer the old state; differs in:\n"
	                            : "nearer the new state; differs in:\n";
	auto get = [](const View &v, const std::string &k) {
		return v.count(k) ? v.at(k) : std::string("<absent>");
	};
	for (const std::string &k : nearerOld ? fromOld : fromNew)
		out += "  " + k + ": now [" + Cut(get(now, k)) + "] old [" + Cut(get(before, k)) +
		       "] new [" + Cut(get(after, k)) + "]\n";
	return out;
}

// Names in the group file or the share lists that no user or group has.
std::string UnknownNames()
{
	std::set<std::string> users, groups;
	for (const std::string &line : Lines(Read("/etc/passwd")))
		if (!line.empty() && line[0] != '#')
			users.insert(Upper(Fields(line)[0]));
	std::string out;
	for (const std::string &line : Lines(Read("/etc/group"))) {
		if (line.empty() || line[0] == '#')
			continue;
		std::vector<std::string> f = Fields(line);
		groups.insert(Upper(f[0]));
		if (f.size() < 4 || f[3].empty())
			continue;
		for (size_t at = 0, end; at <= f[3].size(); at = end + 1) {
			end = f[3].find(',', at);
			if (end == std::string::npos)
				end = f[3].size();
			const std::string member = f[3].substr(at, end - at);
			if (!users.count(Upper(member)))
				out += "group " + f[0] + " member " + member + "\n";
		}
	}
	const testkit::samba::Parsed parsed = testkit::samba::Testparm(ZEPA_SMB_CONF_PATH);
	for (const auto &[section, keys] : parsed) {
		if (section == "!" || section == "global")
			continue;
		for (const char *key : {"valid users", "invalid users", "read list", "write list"}) {
			if (!keys.count(key))
				continue;
			for (const std::string &item : testkit::samba::SambaList(keys.at(key))) {
				const bool known = item[0] == '@' ? groups.count(Upper(item.substr(1))) > 0
				                                  : users.count(Upper(item)) > 0;
				if (!known)
					out += "[" + section + "] " + key + " " + item + "\n";
			}
		}
	}
	return out;
}

// The rsync accounts in step with the passwords: root's secret is the one admin's password
// gives (the one laid while admin has the old one), the user "rsync" has its secret, its
// "auth users" entry and its mail-group membership exactly while it exists, and the real
// daemon lets in those secrets and no other.
std::string RsyncInStep()
{
	std::string out;
	const std::vector<std::string> admin = Fields(LineOf("/etc/shadow", "admin:"));
	const bool adminNew = admin.size() > 1 && Crypted(admin[1], kPassword) == "<pw>";
	const std::string root = RsyncSecret(adminNew ? kPassword : kAdminOld);
	const std::string rootOther = RsyncSecret(adminNew ? kAdminOld : kPassword);
	const std::string rsync = RsyncSecret(kPassword);
	const bool rsyncUser = !LineOf("/etc/passwd", "rsync:").empty();
	if (LineOf("/etc/rsyncd.secrets", "root:") != "root:" + root)
		out += std::string("root's secret is not admin's ") + (adminNew ? "new" : "old") + " one\n";
	if ((LineOf("/etc/rsyncd.secrets", "rsync:") == "rsync:" + rsync) != rsyncUser)
		out += std::string("the secret of rsync ") + (rsyncUser ? "is missing" : "outlives it") + "\n";
	const std::string users = LineOf("/etc/rsyncd.conf", "auth users =");
	if ((users == "auth users = root,rsync") != rsyncUser || (!rsyncUser && users != "auth users = root"))
		out += "auth users: [" + users + "] with" + (rsyncUser ? "" : "out") + " the user rsync\n";
	const std::string smmsp = LineOf("/etc/group", "smmsp:");
	if ((smmsp == "smmsp:x:25:admin,rsync") != rsyncUser)
		out += "mail group: [" + smmsp + "] with" + (rsyncUser ? "" : "out") + " the user rsync\n";
	// a change killed while the daemon was stopped leaves it so
	if (!testkit::RsyncDaemon::Running() &&
	    Shell(std::string("env -i ") + testkit::RsyncDaemon::kScript + " start >/dev/null 2>&1") != 0)
		return out + "the daemon does not start\n";
	if (testkit::RsyncDaemon::Fetch("root", root) != 0)
		out += "the daemon refuses root's secret\n";
	if (testkit::RsyncDaemon::Fetch("root", rootOther) != 5)
		out += "the daemon lets root in with admin's other password\n";
	if (testkit::RsyncDaemon::Fetch("rsync", rsync) != (rsyncUser ? 0 : 5))
		out += std::string("the daemon ") + (rsyncUser ? "refuses" : "lets in") + " rsync\n";
	return out;
}

// A user that stands has its home folder; a created one's is given to it.
std::string HomeStands(const char *name, bool created)
{
	const std::vector<std::string> user = Fields(LineOf("/etc/passwd", std::string(name) + ":"));
	if (user.size() < 3)
		return "";
	struct stat st;
	const std::string home = std::string("/volume1/homes/") + name;
	if (lstat(home.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
		return home + " missing\n";
	if (created && std::to_string(st.st_uid) != user[2])
		return home + " belongs to " + std::to_string(st.st_uid) + ", not " + user[2] + "\n";
	return "";
}

int RunChild(const std::string &op, const std::vector<std::string> &options)
{
	return testkit::RunTraced(options, testkit::Self(), {}, testkit::ChildArgs("AccountKill", op));
}

// One stop of the child between its marks: the call and its count among the calls of
// that name since the program started, as strace's "when" counts them.
using Stop = testkit::TracedStop;

// A call that changes a file or a folder.
bool Changes(const Stop &stop)
{
	static const std::set<std::string> kChanging = {
		"rename", "renameat", "renameat2", "link", "linkat", "unlink", "unlinkat",
		"symlink", "symlinkat", "mkdir", "mkdirat", "rmdir", "chmod", "fchmod", "fchmodat",
		"chown", "fchown", "fchownat", "lchown", "truncate", "ftruncate", "fsync",
		"fdatasync", "write", "pwrite64", "writev", "pwritev", "pwritev2", "flock"};
	return kChanging.count(stop.call) > 0 ||
	       ((stop.call == "open" || stop.call == "openat") && testkit::OpensForWrite(stop.line));
}

// The kill points of a change: most among the calls that change files, the rest among
// the others, all spread over the whole change.
std::vector<Stop> KillPoints(const std::vector<Stop> &stops, size_t budget)
{
	std::vector<Stop> changing, other;
	for (const Stop &s : stops)
		(Changes(s) ? changing : other).push_back(s);
	std::vector<Stop> picked = Spread(changing, budget * 3 / 4);
	for (const Stop &s : Spread(other, budget - picked.size()))
		picked.push_back(s);
	return picked;
}

constexpr int kShards = 4;
// About a quarter of a second each, with the checks: some 40 kills per shard.
constexpr size_t kKillsPerChange = 160;
// A change that reaches the rsync server waits two seconds for its daemon, and each kill
// point starts a daemon to judge: fewer points, in more shards.
constexpr int kRsyncShards = 8;
constexpr size_t kRsyncKills = 96;

// Leftovers a read may leave: a record never placed, still under its temporary name,
// names no file and holds nothing secret; the next change clears it.
std::string AfterARead(const std::string &leftovers)
{
	std::string out;
	for (const std::string &line : Lines(leftovers))
		if (!line.empty() && line.rfind(std::string(kRecord) + ".", 0) != 0)
			out += line + "\n";
	return out;
}

// The change run as a child that strace kills as it enters the call at.
int Kill(const Op &op, const Stop &at)
{
	return RunChild(op.name, testkit::KillOptions(at));
}

// Each failure names its check in brackets, so a sweep's faults can be counted by kind.
void Expect(const char *check, const std::string &found)
{
	EXPECT_TRUE(found.empty()) << "[" << check << "]\n" << found;
}

// What every state of a change must show beside being the old or the new one.
void ExpectFollowed(const Op &op, const char *when)
{
	if (op.home)
		Expect((std::string("home folder ") + when).c_str(), HomeStands(op.home, op.created));
	if (op.rsync)
		Expect((std::string("rsync ") + when).c_str(), RsyncInStep());
}

// The points of shard out of shards among kills spread over the change.
void Sweep(const Op &op, int shard, int shards, size_t kills)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the account change";
#endif
	// The daemon serves the whole sweep: its files are laid before the box's baseline is
	// taken, so that no lay-out removes them; the changes stop and start it themselves.
	std::optional<testkit::RsyncDaemon> daemon;
	if (op.rsync) {
		daemon.emplace();
		WriteFile("/etc/rsyncd.conf", RsyncConf("root"));
		ASSERT_TRUE(daemon->Start());
	}
	// the two states a kill may leave, and each as the next change leaves it
	Lay(op.indexes);
	const View before = Observe();
	ExpectFollowed(op, "before the change");
	ASSERT_EQ(0, NextChange()) << Code();
	const View beforeNext = Observe();
	Lay(op.indexes);
	ASSERT_EQ(0, op.run()) << Code();
	const View after = Observe();
	ExpectFollowed(op, "after the change");
	ASSERT_EQ(0, NextChange()) << Code();
	const View afterNext = Observe();
	ASSERT_NE(before, after);
	ExpectJudged("uncut");
	ASSERT_EQ("", UnknownNames());
	ASSERT_EQ("", Leftovers());

	Lay(op.indexes);
	ASSERT_EQ(0, RunChild(op.name, {"-o", "/tmp/kill.trace"}));
	const testkit::TracedRun trace = testkit::ReadTrace(Read("/tmp/kill.trace"), kBegin, kEnd);
	ASSERT_GT(trace.stops.size(), 20u) << "the marks were not found in the trace";
	ASSERT_GT(trace.end.nth, 0) << "the change did not reach its end mark";
	// strace counts the calls as this sweep does: a kill at the first mark leaves the
	// old state, one at the last the new
	if (shard == 0) {
		for (const auto &[mark, want] : {std::pair{trace.begin, &before}, {trace.end, &after}}) {
			Lay(op.indexes);
			ASSERT_EQ(-1, Kill(op, mark)) << mark.call << " #" << mark.nth;
			const std::string mix = Mix(Observe(), *want, *want);
			ASSERT_TRUE(mix.empty()) << "killed at the mark " << mark.call << " #" << mark.nth
			                         << "\n" << mix;
		}
	}
	const std::vector<Stop> points = KillPoints(trace.stops, kills);
	int killed = 0;
	for (size_t i = shard; i < points.size(); i += shards * testkit::KillPointStride()) {
		const Stop &at = points[i];
		SCOPED_TRACE(std::string(op.name) + " killed at " + at.call + " #" +
		             std::to_string(at.nth) + " (point " + std::to_string(i) + " of " +
		             std::to_string(trace.stops.size()) + " stops)");
		Lay(op.indexes);
		const int rc = Kill(op, at);
		EXPECT_TRUE(rc == -1 || rc == 0) << rc;
		killed += rc == -1;
		// a change killed while its daemon guard runs leaves the guard to finish it: the
		// daemon is stopped and started again some seconds after the kill
		if (op.rsync) {
			ASSERT_TRUE(testkit::WaitForOthersOfThisProgram()) << "the daemon guard did not end";
		}
		Expect("secret open after the kill", OpenSecrets());
		Expect("mixed after the kill", Mix(Observe(), before, after));
		Expect("left over after a read", AfterARead(Leftovers()));
		Expect("secret open after a read", OpenSecrets());
		ExpectFollowed(op, "after the kill");
		ExpectJudged("after the kill");
		Expect("unknown name after the kill", UnknownNames());
		EXPECT_EQ(0, NextChange()) << "[next change failed] " << Code();
		Expect("mixed after the next change", Mix(Observe(), beforeNext, afterNext));
		ExpectJudged("after the next change");
		Expect("unknown name", UnknownNames());
		Expect("left over", Leftovers());
		Expect("secret open after the next change", OpenSecrets());
		ExpectFollowed(op, "after the next change");
	}
	EXPECT_GT(killed, 0) << "no kill point was reached: the trace no longer matches the runs";
}

class AccountKill : public testing::TestWithParam<int> {
protected:
	void Sweep(const Op &op) { ::Sweep(op, GetParam(), kShards, kKillsPerChange); }
};

// A user named in groups and in every kind of share list is renamed; the first change on
// the box, it builds every index first.
TEST_P(AccountKill, UserRename)
{
	Sweep(FindOp("RenameUser"));
}

// A user is created with a password: the shadow and SMB password files change.
TEST_P(AccountKill, UserCreate)
{
	Sweep(FindOp("CreateUser"));
}

// A group named in shares as "@staff" is renamed on a box without indexes: the rename
// builds the share and group indexes first.
TEST_P(AccountKill, GroupRename)
{
	Sweep(FindOp("RenameGroup"));
}

// A share is added and another changed through the share index, then smb.conf dumped.
TEST_P(AccountKill, ShareChange)
{
	Sweep(FindOp("ChangeShares"));
}

// erin, in no list, is deleted through the user index and the four user files dumped.
TEST_P(AccountKill, UserDeleteThroughIndex)
{
	Sweep(FindOp("DeleteUserIndex"));
}

// bob, in groups and every kind of share list, is deleted as the appliance does it: three
// steps under the account locks make one change.
TEST_P(AccountKill, UserDeleteAsAppliance)
{
	Sweep(FindOp("DeleteUserAsAppliance"));
}

// The group staff is deleted and "@staff" taken out of the share lists under the locks.
TEST_P(AccountKill, GroupDeleteWithShareEntries)
{
	Sweep(FindOp("DeleteGroupAsAppliance"));
}

// The guest account gets a password: the AFP server's guest login closes with it or not at
// all.
TEST_P(AccountKill, GuestPassword)
{
	Sweep(FindOp("GuestPassword"));
}

INSTANTIATE_TEST_SUITE_P(Shard, AccountKill, testing::Range(0, kShards));

class AccountKillRsync : public testing::TestWithParam<int> {
protected:
	void Sweep(const Op &op) { ::Sweep(op, GetParam(), kRsyncShards, kRsyncKills); }
};

// The user "rsync" is created: its rsync account, its "auth users" entry and its
// mail-group membership come with it, or none of them does.
TEST_P(AccountKillRsync, RsyncUserCreate)
{
	Sweep(FindOp("CreateRsync"));
}

// admin's password changes: root's rsync secret changes with it, never before or after.
TEST_P(AccountKillRsync, AdminPasswordChange)
{
	Sweep(FindOp("AdminPassword"));
}

INSTANTIATE_TEST_SUITE_P(Shard, AccountKillRsync, testing::Range(0, kRsyncShards));

// The rsync changes with one rename (EIO) or fsync (ENOSPC) failing, at each of those
// calls in turn: -1 with every file, index and the daemon's answer as before, or 0 with
// all of them new; the daemon runs after each.
constexpr int kFaultShards = 16;

struct FaultSite {
	int site, err;
	const char *name;
};
const FaultSite kFaultSites[] = {{MOLB_FAULT_RENAME, EIO, "rename"},
                                 {MOLB_FAULT_FSYNC, ENOSPC, "fsync"}};

void FaultSweep(const Op &op, int shard)
{
	testkit::RsyncDaemon daemon;
	WriteFile("/etc/rsyncd.conf", RsyncConf("root"));
	ASSERT_TRUE(daemon.Start());
	Lay(op.indexes);
	const View before = Observe();
	// one clean run counts the calls of each site
	Lay(op.indexes);
	for (const FaultSite &f : kFaultSites)
		MOLBFaultSimSet(f.site, std::numeric_limits<int>::max(), f.err, 1);
	ASSERT_EQ(0, op.run()) << Code();
	std::vector<std::pair<const FaultSite *, int>> points;
	for (const FaultSite &f : kFaultSites)
		for (int nth = 1; nth <= molb::FaultSimSites()[f.site].calls; nth++)
			points.emplace_back(&f, nth);
	MOLBFaultSimReset();
	const View after = Observe();
	ASSERT_NE(before, after);
	ASSERT_GT(points.size(), 10u) << "the change makes hardly any rename or fsync";
	ASSERT_LT(static_cast<size_t>(shard), points.size());
	for (size_t i = shard; i < points.size(); i += kFaultShards) {
		const auto &[f, nth] = points[i];
		SCOPED_TRACE(std::string(op.name) + " with " + f->name + " #" + std::to_string(nth) +
		             " failing");
		Lay(op.indexes);
		MOLBErrorSet(0);
		MOLBFaultSimSet(f->site, nth, f->err, 1);
		const int rc = op.run();
		const int32_t code = MOLBErrorGet();
		const int reached = molb::FaultSimSites()[f->site].calls;
		MOLBFaultSimReset();
		ASSERT_TRUE(rc == 0 || rc == -1) << rc;
		// the armed call happened: a success here is one the failure did not spoil
		EXPECT_GE(reached, nth) << "the failing call was not reached: the runs differ";
		if (rc != 0) {
			EXPECT_NE(0, code) << "[failure without a code]";
		}
		Expect("left over by the change", Leftovers());
		EXPECT_TRUE(testkit::RsyncDaemon::Running()) << "[daemon down]";
		Expect(rc == 0 ? "not all new after 0" : "not all old after -1",
		       Mix(Observe(), rc == 0 ? after : before, rc == 0 ? after : before));
		ExpectFollowed(op, "after the failure");
		ExpectJudged("after the failure");
	}
}

class AccountFaultRsync : public testing::TestWithParam<int> {};

TEST_P(AccountFaultRsync, RsyncUserCreate)
{
	FaultSweep(FindOp("CreateRsync"), GetParam());
}

TEST_P(AccountFaultRsync, AdminPasswordChange)
{
	FaultSweep(FindOp("AdminPassword"), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Shard, AccountFaultRsync, testing::Range(0, kFaultShards));

// The processes of the tree below pid (pid among them), by /proc.
std::set<pid_t> Tree(pid_t pid)
{
	std::map<pid_t, pid_t> parent;
	for (const std::string &name : testkit::ListDir("/proc")) {
		if (name.empty() || !isdigit(static_cast<unsigned char>(name[0])))
			continue;
		const std::string stat = Read("/proc/" + name + "/stat");
		const size_t close = stat.rfind(')');
		if (close == std::string::npos || close + 4 >= stat.size())
			continue;
		parent[atoi(name.c_str())] = atoi(stat.c_str() + close + 4);
	}
	std::set<pid_t> tree{pid};
	for (bool grew = true; grew;) {
		grew = false;
		for (const auto &[p, pp] : parent)
			if (tree.count(pp) && tree.insert(p).second)
				grew = true;
	}
	return tree;
}

// The change's caller and every process below it (its daemon guard, a start script the
// guard runs) stopped, then killed together, as a service manager ends a whole group;
// true once all are gone (their locks let go with them).
bool KillTogether(pid_t caller)
{
	std::set<pid_t> stopped;
	for (bool more = true; more;) {
		more = false;
		for (pid_t p : Tree(caller))
			if (stopped.insert(p).second) {
				kill(p, SIGSTOP);
				more = true;
			}
	}
	for (pid_t p : stopped)
		kill(p, SIGKILL);
	waitpid(caller, nullptr, 0);
	for (int i = 0; i < 2500; i++) {
		bool alive = false;
		for (pid_t p : stopped) {
			const std::string stat = Read("/proc/" + std::to_string(p) + "/stat");
			const size_t close = stat.rfind(')');
			alive = alive || (close != std::string::npos && close + 2 < stat.size() &&
			                  stat[close + 2] != 'Z');
		}
		if (!alive)
			return true;
		usleep(2000);
	}
	return false;
}

class AccountKillTogether : public testing::TestWithParam<const char *> {};

// A change that reaches the rsync server (a user change, or root's secret alone, which
// commits before the guard's pause), its caller and daemon guard killed together at
// points after the daemon's stop: one account read then leaves the daemon running, with
// the old secret and files or the new ones.
TEST_P(AccountKillTogether, DaemonRunsAfterOneRead)
{
#ifdef ZEPA_TARGET_EMULATOR
	// Under qemu-user the change's processes are emulators that fork and exec slowly: the
	// group kill's timing points fall elsewhere, and the sweep's judge is x86's.
	GTEST_SKIP() << "the kill points are timed for native processes, not qemu-user's";
#endif
	const Op &op = FindOp(GetParam());
	testkit::RsyncDaemon daemon;
	WriteFile("/etc/rsyncd.conf", RsyncConf("root"));
	ASSERT_TRUE(daemon.Start());
	Lay(op.indexes);
	const View before = Observe();
	Lay(op.indexes);
	ASSERT_EQ(0, op.run()) << Code();
	const View after = Observe();
	for (int ms : {0, 300, 1500, 2600}) {
		SCOPED_TRACE(std::string(op.name) + " killed " + std::to_string(ms) + " ms after the stop");
		Lay(op.indexes);
		ASSERT_TRUE(testkit::RsyncDaemon::Running());
		fflush(nullptr);
		const pid_t caller = fork();
		ASSERT_GE(caller, 0);
		if (caller == 0)
			_exit(op.run() == 0 ? 0 : 1);
		for (int i = 0; i < 2000 && testkit::RsyncDaemon::Running(); i++)
			usleep(2000);
		ASSERT_FALSE(testkit::RsyncDaemon::Running()) << "the change did not stop the daemon";
		usleep(ms * 1000);
		ASSERT_TRUE(KillTogether(caller)) << "a killed process of the change lives on";
		// A child the kill caught between its fork and its exec holds the mark until the
		// exec closes it; the read is meant to come after the killed change is gone.
		for (int i = 0; i < 500; i++) {
			const int fd = open("/etc/.zepa_rsyncd_stopped", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
			const bool held = fd >= 0 && flock(fd, LOCK_SH | LOCK_NB) != 0;
			if (fd >= 0)
				close(fd);
			if (!held)
				break;
			usleep(10000);
		}
		ZEPAUSER *u = nullptr;
		EXPECT_EQ(0, ZEPAUserGet("admin", &u)) << Code();
		ZEPAUserFree(u);
		EXPECT_TRUE(testkit::RsyncDaemon::Running()) << "[daemon down after a read]";
		const std::string root = LineOf("/etc/rsyncd.secrets", "root:");
		EXPECT_EQ(0, testkit::RsyncDaemon::Fetch("root", root.substr(std::min<size_t>(5, root.size()))))
			<< "[the daemon refuses the secret of the files]";
		EXPECT_FALSE(testkit::Exists("/etc/.zepa_rsyncd_stopped")) << "[mark left]";
		Expect("mixed after the kill", Mix(Observe(), before, after));
		ExpectFollowed(op, "after the kill");
		Expect("left over after a read", AfterARead(Leftovers()));
	}
}

INSTANTIATE_TEST_SUITE_P(Op, AccountKillTogether,
                         testing::Values("AdminPassword", "CreateRsync", "RootSecret"),
                         [](const testing::TestParamInfo<const char *> &info) {
	                         return std::string(info.param);
                         });

// A change alone, run by the sweep under strace as a program of its own.
const testkit::Child kChangeChild("AccountKill", [](const std::string &name) {
	return testkit::BetweenMarks(kBegin, kEnd, FindOp(name).run);
});

// Two processes change users at once while a third reads: both complete, every change
// is in the files, and nothing of either is left behind.
TEST(AccountKillConcurrency, TwoWritersBothComplete)
{
	Lay(false);
	const int kEach = 6;
	pid_t writers[2];
	for (int p = 0; p < 2; p++) {
		writers[p] = fork();
		ASSERT_GE(writers[p], 0);
		if (writers[p] != 0)
			continue;
		int bad = 0;
		for (int i = 0; i < kEach; i++) {
			if (p == 0) {
				User u("w" + std::to_string(i), kPassword);
				bad += RetryWhileLocked([&] { return ZEPAUserSet(nullptr, &u.u); }) != 0;
			} else {
				// bob and Robert by turns, ending as bob again
				User u(i % 2 ? "bob" : "Robert", kBobCrypt, 1030, 100);
				const char *old = i % 2 ? "Robert" : "bob";
				bad += RetryWhileLocked([&] { return ZEPAUserSet(const_cast<char *>(old), &u.u); }) != 0;
			}
		}
		_exit(bad);
	}
	struct Reader {
		pid_t pid = -1;
		~Reader()
		{
			if (pid > 0) {
				kill(pid, SIGKILL);
				waitpid(pid, nullptr, 0);
			}
		}
	} reader;
	reader.pid = fork();
	ASSERT_GE(reader.pid, 0);
	if (reader.pid == 0) {
		for (;;) {
			ZEPAUSER *u = nullptr;
			if (ZEPAUserGet("Alice", &u) == 0)
				ZEPAUserFree(u);
			MOLBSZLIST *list = PslMOLBSzListAlloc(512);
			ZEPAShareEnum(&list, SHARE_ENUM_INTERNAL);
			MOLBSzListFree(list);
		}
	}
	for (pid_t pid : writers) {
		int status = 0;
		ASSERT_EQ(pid, waitpid(pid, &status, 0));
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
	}

	const std::string passwd = Read("/etc/passwd");
	const std::string shadow = Read("/etc/shadow"), smb = Read("/usr/zepa/etc/private/smbpasswd");
	for (int i = 0; i < kEach; i++) {
		const std::string name = "w" + std::to_string(i);
		EXPECT_NE(std::string::npos, passwd.find("\n" + name + ":x:")) << passwd;
		EXPECT_NE(std::string::npos, shadow.find("\n" + name + ":$1$")) << shadow;
		EXPECT_NE(std::string::npos, ("\n" + smb).find("\n" + name + ":")) << smb;
	}
	EXPECT_NE(std::string::npos, passwd.find("\nbob:x:1030:")) << passwd;
	EXPECT_EQ(std::string::npos, passwd.find("Robert")) << passwd;
	const View now = Observe();
	EXPECT_NE(std::string::npos, now.at("group staff").find("bob")) << now.at("group staff");
	EXPECT_EQ(now.at("users").find("Robert"), std::string::npos) << now.at("users");
	const std::string conf = Read(ZEPA_SMB_CONF_PATH);
	EXPECT_EQ(std::string::npos, conf.find("Robert")) << conf;
	EXPECT_NE(std::string::npos, conf.find("bob")) << conf;
	for (const char *path : kAccountFiles)
		EXPECT_EQ(std::string::npos, Read(path).find("Robert")) << path;
	ExpectJudged("after two writers");
	EXPECT_EQ("", UnknownNames());
	EXPECT_EQ("", Leftovers());
	EXPECT_EQ("", OpenSecrets());
}

// Which of bob and Robert the library reads, as one word.
std::string Who()
{
	std::string out;
	for (const char *name : {"bob", "Robert"}) {
		ZEPAUSER *u = nullptr;
		if (ZEPAUserGet(name, &u) == 0)
			out += out.empty() ? name : std::string("+") + name;
		ZEPAUserFree(u);
	}
	return out.empty() ? "none " + Code() : out;
}

const char kWriterReady[] = "/tmp/zepa-writer-ready";

// The writer of the reader sweep: it takes the account locks, tells that it holds them,
// gives a reader time to queue, renames bob and commits as it lets the locks go.
const testkit::Child kWriterChild("RenameUnderLocks", [](const std::string &) {
	return ChangeUnderAccountLocks(kWriterReady, kBegin, kEnd, RenameBob);
});

class AccountKillReader : public testing::TestWithParam<int> {};

// A reader that began while the writer held the locks waits on its shared lock; the writer
// is killed at every step of its commit (and at some before it). What the reader then
// reads is what every later read reads: a change cut off before its mark is never seen.
TEST_P(AccountKillReader, QueuedBehindAWriterKilledInItsCommit)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the account change";
#endif
	auto writer = [](const std::vector<std::string> &options) {
		return testkit::RunTraced(options, testkit::Self(), {},
		                          testkit::ChildArgs("RenameUnderLocks"));
	};
	Lay(true);
	ASSERT_EQ(0, writer({"-o", "/tmp/kill.trace"}));
	ASSERT_EQ("Robert", Who());
	// the stops between the marks; the commit begins with the mark's write
	const std::vector<Stop> points =
		CommitKillPoints(testkit::TracedStops(Read("/tmp/kill.trace"), kBegin, kEnd));
	ASSERT_FALSE(points.empty()) << "no commit mark in the trace";
	int killed = 0;
	for (size_t i = GetParam(); i < points.size(); i += 2) {
		const Stop &at = points[i];
		SCOPED_TRACE("writer killed at " + at.call + " #" + std::to_string(at.nth));
		Lay(true);
		unlink(kWriterReady);
		unlink("/tmp/reader.out");
		const pid_t reader = fork();
		ASSERT_GE(reader, 0);
		if (reader == 0) {
			for (int i = 0; i < 1000 && !testkit::Exists(kWriterReady); i++)
				usleep(10000);
			const std::string first = Who();
			const std::string second = Who();
			WriteFile("/tmp/reader.out", first + "|" + second);
			_exit(0);
		}
		const int rc = writer(testkit::KillOptions(at));
		killed += rc == -1;
		int status = 0;
		ASSERT_EQ(reader, waitpid(reader, &status, 0));
		const std::string reads = Read("/tmp/reader.out");
		const std::string first = reads.substr(0, reads.find('|'));
		EXPECT_TRUE(first == "bob" || first == "Robert") << reads;
		EXPECT_EQ(first + "|" + first, reads) << "[read undone]";
		EXPECT_EQ(first, Who()) << "[read undone]";
		EXPECT_EQ("", Leftovers());
	}
	EXPECT_GT(killed, 0);
}

INSTANTIATE_TEST_SUITE_P(Shard, AccountKillReader, testing::Range(0, 2));

// The comment of the share docs set through the share index under the share lock.
int CommentDocs(int n)
{
	if (MOLBFileLock(MOLB_LOCK_SMB | MOLB_LOCK_EX, 5) < 0)
		return -1;
	int rc = -1;
	if (ZEPASHAREDB *db = ZEPAShareDBOpen()) {
		const std::string comment = "round " + std::to_string(n);
		Share docs("docs", "/volume1/docs", "carol", "Alice", "@staff,bob", comment.c_str());
		if (ZEPAShareDBSet(db, "docs", &docs.t) == 0)
			rc = ZEPAShareDBDump(db);
		ZEPAShareDBClose(db);
	}
	MOLBFileUnlock(MOLB_LOCK_SMB);
	return rc;
}

// A user's passwords set beside a share change, each under its own lock, many times: a
// writer that meets the other's change fails only as a lock does (and a caller tries
// again), and both get through.
TEST(AccountKillConcurrency, WritersOfDifferentLocksMeetOnlyAsLocks)
{
	Lay(true);
	const int kEach = 40;
	pid_t writers[2];
	for (int p = 0; p < 2; p++) {
		writers[p] = fork();
		ASSERT_GE(writers[p], 0);
		if (writers[p] != 0)
			continue;
		int other = 0, done = 0;
		for (int i = 0; i < kEach; i++) {
			int rc;
			if (p == 0) {
				rc = SetAlicePassword(kBobCrypt);
			} else {
				rc = CommentDocs(i);
			}
			done += rc == 0;
			if (rc != 0 && MOLBErrorGet() != MOLB_ERR_LOCK) {
				fprintf(stderr, "writer %d failed with %s at %s:%d\n", p, Code().c_str(),
				        MOLBErrorGetFile(), MOLBErrorGetLine());
				other++;
			}
		}
		_exit(other > 0 ? 1 : done == 0 ? 2 : 0);
	}
	for (pid_t pid : writers) {
		int status = 0;
		ASSERT_EQ(pid, waitpid(pid, &status, 0));
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
			<< "1: a failure other than the lock's, 2: no change got through; " << status;
	}
	EXPECT_NE(std::string::npos, Read(ZEPA_SMB_CONF_PATH).find("round "));
	EXPECT_NE(std::string::npos, Read("/etc/shadow").find(std::string("Alice:") + kBobCrypt));
	ExpectJudged("after two writers");
	EXPECT_EQ("", Leftovers());
}

// Writes through an index handle closed without a dump are taken back, alone and under
// the account locks; what else was done under the locks stays.
TEST(AccountHandleChange, CloseWithoutDumpTakesTheWritesBack)
{
	for (bool locked : {false, true}) {
		SCOPED_TRACE(locked ? "under the account locks" : "alone");
		Lay(true);
		if (locked) {
			ASSERT_EQ(0, MOLBFileLock(MOLB_LOCK_ACCOUNTS | MOLB_LOCK_EX, 5));
			ASSERT_EQ(0, CreateUser()) << Code();
		}
		ZEPAUSERDB *db = ZEPAUserDBOpen();
		ASSERT_NE(nullptr, db) << Code();
		User renamed("erika", kPassword, 1032, 100);
		EXPECT_EQ(0, ZEPAUserDBDelete(db, "ALICE")) << Code();
		EXPECT_EQ(0, ZEPAUserDBSet(db, "ERIN", 4, &renamed.u)) << Code();
		ZEPAUserDBClose(db);
		if (locked)
			MOLBFileUnlock(MOLB_LOCK_ACCOUNTS);
		const View now = Observe();
		EXPECT_EQ(1u, now.count("user Alice")) << now.at("users");
		EXPECT_EQ(1u, now.count("user erin")) << now.at("users");
		EXPECT_EQ(0u, now.count("user erika")) << now.at("users");
		EXPECT_EQ(locked, now.count("user dave") == 1) << now.at("users");
		EXPECT_EQ(std::string::npos, Read("/etc/passwd").find("erika"));
		EXPECT_NE(std::string::npos, Read("/etc/passwd").find("\nAlice:x:1026:"));
		EXPECT_EQ("", Leftovers());
	}
}

// A whole operation never joins the change an index handle left open: it is refused as
// a lock would be, and once the handle is closed it is made and stays.
TEST(AccountHandleChange, WholeOperationDoesNotJoinAnOpenHandleChange)
{
	const struct {
		const char *what;
		int (*run)();
		const char *file;  // the file the operation changes
		const char *made;  // found in it once made
		const char *gone;  // not found in it once made
	} ops[] = {
		{"a group created", CreateTeam, "/etc/group", "\nteam:x:", nullptr},
		{"a user taken out of the share lists", [] { return DropFromLists({"CAROL"}, false); },
		 ZEPA_SMB_CONF_PATH, nullptr, "carol"},
	};
	for (const auto &op : ops) {
		for (bool locked : {false, true}) {
			SCOPED_TRACE(std::string(op.what) + (locked ? ", under the account locks" : ", alone"));
			Lay(true);
			const std::string before = Read(op.file);
			if (locked) {
				ASSERT_EQ(0, MOLBFileLock(MOLB_LOCK_ACCOUNTS | MOLB_LOCK_EX, 5));
			}
			ZEPASHAREDB *db = ZEPAShareDBOpen();
			ASSERT_NE(nullptr, db) << Code();
			Share media("media", "/volume1/media", "", "Alice", "carol", "new");
			ASSERT_EQ(0, ZEPAShareDBSet(db, nullptr, &media.t)) << Code();
			EXPECT_EQ(-1, op.run());
			EXPECT_EQ("0x0400", Code());
			EXPECT_EQ(before, Read(op.file));
			ZEPAShareDBClose(db);
			EXPECT_EQ(0, op.run()) << Code();
			if (locked)
				MOLBFileUnlock(MOLB_LOCK_ACCOUNTS);
			const View now = Observe();
			const std::string after = Read(op.file);
			if (op.made) {
				EXPECT_NE(std::string::npos, after.find(op.made)) << after;
			}
			if (op.gone) {
				EXPECT_EQ(std::string::npos, after.find(op.gone)) << after;
			}
			EXPECT_EQ(std::string::npos, now.at("shares").find("media"));
			EXPECT_EQ("", Leftovers());
		}
	}
}

int DeleteSales()
{
	int rc = -1;
	if (ZEPAGROUPDB *db = ZEPAGroupDBOpen()) {
		if (ZEPAGroupDBDelete(db, "SALES", 5) == 0)
			rc = ZEPAGroupDBDump(db);
		ZEPAGroupDBClose(db);
	}
	return rc;
}

double Seconds(const struct timespec &from)
{
	struct timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	return double(now.tv_sec - from.tv_sec) + double(now.tv_nsec - from.tv_nsec) / 1e9;
}

// One byte through a pipe: the two programs take turns.
void Send(int fd)
{
	const char c = 1;
	(void)!write(fd, &c, 1);
}
bool Wait(int fd)
{
	char c;
	return read(fd, &c, 1) == 1;
}

// A user index handle written by a program without the account locks and closed without
// a dump takes back its own writes alone: what was done beside it, in the same program or
// another, either stands after the close or was refused with 0x0400 when it started.
TEST(AccountHandleChange, WritesBesideAnOpenHandleStandOrAreRefused)
{
	const struct {
		const char *what;
		int (*run)();
		const char *file;
		const char *mark;  // in the file while the write has not been made
		bool markGoes;     // the write takes the mark out (else puts it in)
	} ops[] = {
		{"the group Sales deleted through its index and dumped", DeleteSales, "/etc/group",
		 "\nSales:x:", true},
		{"carol added to the FTP chroot list", [] { return AddChroot("carol"); },
		 ZEPA_FTP_CHROOT_FILE, "carol", false},
	};
	for (const auto &op : ops) {
		for (bool otherProgram : {false, true}) {
			SCOPED_TRACE(std::string(op.what) + (otherProgram ? " in another program" : " in the same program"));
			Lay(true);
			const bool markBefore = Read(op.file).find(op.mark) != std::string::npos;
			ASSERT_EQ(op.markGoes, markBefore);
			int go[2], back[2];
			ASSERT_EQ(0, pipe(go));
			ASSERT_EQ(0, pipe(back));
			pid_t kid = -1;
			if (otherProgram) {
				fflush(nullptr);
				kid = fork();
				ASSERT_GE(kid, 0);
				if (kid == 0) {
					if (!Wait(go[0]))
						_exit(9);
					struct timespec t0;
					clock_gettime(CLOCK_MONOTONIC, &t0);
					const int rc = op.run();
					const bool late = Seconds(t0) > 8;
					const bool refused = rc == -1 && MOLBErrorGet() == MOLB_ERR_LOCK;
					Send(back[1]);
					_exit(late ? 3 : rc == 0 ? 0 : refused ? 1 : 2);
				}
			}
			ZEPAUSERDB *db = ZEPAUserDBOpen();
			ASSERT_NE(nullptr, db) << Code();
			User renamed("erika", kPassword, 1032, 100);
			ASSERT_EQ(0, ZEPAUserDBSet(db, "ERIN", 4, &renamed.u)) << Code();
			int outcome = 0;
			std::string code;
			if (otherProgram) {
				Send(go[1]);
				EXPECT_TRUE(Wait(back[0]));
				int status = 0;
				ASSERT_EQ(kid, waitpid(kid, &status, 0));
				ASSERT_TRUE(WIFEXITED(status)) << status;
				outcome = WEXITSTATUS(status);
				code = outcome == 1 ? "0x0400" : "";
			} else {
				const int rc = op.run();
				outcome = rc == 0 ? 0 : 1;
				code = Code();
			}
			ZEPAUserDBClose(db);
			close(go[0]), close(go[1]), close(back[0]), close(back[1]);
			ASSERT_LE(outcome, 1) << "2: failed otherwise, 3: answered after the bound";
			if (outcome == 1) {
				EXPECT_EQ("0x0400", code);
			}
			const bool made = outcome == 0;
			EXPECT_EQ(made != markBefore, Read(op.file).find(op.mark) != std::string::npos)
				<< (made ? "made, then taken back by the close" : "refused, yet made") << "\n"
				<< Read(op.file);
			const View now = Observe();
			EXPECT_EQ(1u, now.count("user erin")) << now.at("users");
			EXPECT_EQ(0u, now.count("user erika")) << now.at("users");
			ExpectJudged("after the close");
			EXPECT_EQ("", Leftovers());
		}
	}
}

// While a program without the account locks holds an index handle written and not yet
// dumped, another program reads users, shares and groups as last committed, at once; its
// user create waits the bound as for a lock and is refused with 0x0400. Once the handle is
// dumped the other program reads the new state and creates.
TEST(AccountHandleChange, AnotherProgramReadsTheCommittedStateBesideAnOpenHandle)
{
	Lay(true);
	int go[2], back[2];
	ASSERT_EQ(0, pipe(go));
	ASSERT_EQ(0, pipe(back));
	fflush(nullptr);
	const pid_t kid = fork();
	ASSERT_GE(kid, 0);
	if (kid == 0) {
		int bad = 0;
		auto check = [&](const char *what, bool ok) {
			if (!ok) {
				fprintf(stderr, "%s (%s)\n", what, Code().c_str());
				bad = 1;
			}
		};
		auto userStands = [](const char *name) {
			ZEPAUSER *u = nullptr;
			const int rc = ZEPAUserGet(name, &u);
			if (u)
				ZEPAUserFree(u);
			return rc == 0;
		};
		if (!Wait(go[0]))
			_exit(9);
		struct timespec t0;
		clock_gettime(CLOCK_MONOTONIC, &t0);
		check("erin, committed, is not read", userStands("erin"));
		check("erika, not dumped, is read", !userStands("erika"));
		ZEPASHARE *share = nullptr;
		check("the share docs is not read", ZEPAShareGet("docs", &share) == 0);
		if (share)
			ZEPAShareFree(share);
		ZEPAGROUP *group = nullptr;
		check("the group staff is not read", ZEPAGroupGet("staff", &group) == 0);
		if (group)
			ZEPAGroupFree(group);
		check("the reads waited", Seconds(t0) < 2);
		clock_gettime(CLOCK_MONOTONIC, &t0);
		const int rc = CreateUser();
		const double waited = Seconds(t0);
		check("the create is not refused with 0x0400", rc == -1 && MOLBErrorGet() == MOLB_ERR_LOCK);
		check("the create did not wait the bound", waited > 4 && waited < 9);
		Send(back[1]);
		if (!Wait(go[0]))
			_exit(9);
		check("erika, dumped, is not read", userStands("erika"));
		check("erin, renamed, is read", !userStands("erin"));
		check("the create after the dump fails", CreateUser() == 0);
		_exit(bad);
	}
	ZEPAUSERDB *db = ZEPAUserDBOpen();
	ASSERT_NE(nullptr, db) << Code();
	User renamed("erika", kPassword, 1032, 100);
	ASSERT_EQ(0, ZEPAUserDBSet(db, "ERIN", 4, &renamed.u)) << Code();
	Send(go[1]);
	EXPECT_TRUE(Wait(back[0]));
	EXPECT_EQ(0, ZEPAUserDBDump(db)) << Code();
	ZEPAUserDBClose(db);
	Send(go[1]);
	int status = 0;
	ASSERT_EQ(kid, waitpid(kid, &status, 0));
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
	close(go[0]), close(go[1]), close(back[0]), close(back[1]);
	const View now = Observe();
	EXPECT_EQ(1u, now.count("user erika")) << now.at("users");
	EXPECT_EQ(1u, now.count("user dave")) << now.at("users");
	EXPECT_EQ(0u, now.count("user erin")) << now.at("users");
	ExpectJudged("after the dump and the create");
	EXPECT_EQ("", Leftovers());
}

// The change made under the account locks ends with the hold: a program that exits
// without releasing the locks keeps it, one that ends without exit handlers (as a kill
// would) leaves it to be rolled back.
TEST(AccountHold, EndsWithTheProgram)
{
	const struct {
		bool normalExit;
		bool deleted;
	} rows[] = {{true, true}, {false, false}};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.normalExit ? "exit" : "_exit");
		Lay(true);
		const pid_t pid = fork();
		ASSERT_GE(pid, 0);
		if (pid == 0) {
			if (MOLBFileLock(MOLB_LOCK_ACCOUNTS | MOLB_LOCK_EX, 5) < 0)
				_exit(2);
			int bad = 0;
			if (ZEPAUSERDB *db = ZEPAUserDBOpen()) {
				bad += ZEPAUserDBDelete(db, "BOB") != 0 || ZEPAUserDBDump(db) != 0;
				ZEPAUserDBClose(db);
			} else {
				bad++;
			}
			bad += DropFromLists({"BOB"}, true) != 0;
			if (row.normalExit)
				exit(bad);
			_exit(bad);
		}
		int status = 0;
		ASSERT_EQ(pid, waitpid(pid, &status, 0));
		ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
		const View now = Observe();
		EXPECT_EQ(row.deleted, now.at("users").find("bob") == std::string::npos) << now.at("users");
		// the files the delete's three steps write (the FTP list is no step of it)
		for (const char *path : {"/etc/passwd", "/etc/shadow", "/usr/zepa/etc/private/smbpasswd",
		                         "/etc/group", ZEPA_SMB_CONF_PATH})
			EXPECT_EQ(row.deleted, Read(path).find("bob") == std::string::npos) << path;
		ExpectJudged("after the program");
		EXPECT_EQ("", UnknownNames());
		EXPECT_EQ("", Leftovers());
	}
}

// Whether the record of a change stands, and its copies.
bool RecordStands()
{
	struct stat st;
	return lstat("/etc/.zepa_account_txn", &st) == 0 && lstat("/etc/passwd.undo", &st) == 0;
}

// What a hold did is settled by the process that holds the locks alone: a forked child that
// reads, writes or just exits (normally or not) neither commits nor takes back its parent's
// change, a nested lock and unlock inside the hold ends nothing, and the outermost unlock or
// the parent's kill decides for all of it.
TEST(AccountHold, ForkedChildAndNestedUnlockEndNothing)
{
	enum Child { kExits, kQuits, kReads, kWrites };
	const char *const names[] = {"exit", "_exit", "a read, then exit", "a nested write, then exit"};
	for (Child child : {kExits, kQuits, kReads, kWrites}) {
		for (bool killed : {false, true}) {
			SCOPED_TRACE(std::string(names[child]) + (killed ? ", the parent killed" : ""));
			Lay(true);
			const pid_t parent = fork();
			ASSERT_GE(parent, 0);
			if (parent == 0) {
				int bad = 0;
				bad += MOLBFileLock(MOLB_LOCK_ACCOUNTS | MOLB_LOCK_EX, 5) != 0;
				bad += CreateUser() != 0;
				// a nested hold ends nothing
				bad += MOLBFileLock(MOLB_LOCK_ACCOUNTS | MOLB_LOCK_EX, 5) != 0;
				bad += MOLBFileLock(MOLB_LOCK_ACCOUNTS | MOLB_LOCK_SH, 5) != 0;
				bad += MOLBFileUnlock(MOLB_LOCK_ACCOUNTS) != 0;
				bad += MOLBFileUnlock(MOLB_LOCK_ACCOUNTS) != 0;
				bad += !RecordStands() ? 10 : 0;
				fflush(nullptr);
				const pid_t kid = fork();
				if (kid == 0) {
					if (child == kQuits)
						_exit(0);
					int kidBad = 0;
					if (child == kReads) {
						ZEPAUSER *u = nullptr;
						kidBad += ZEPAUserGet("dave", &u) != 0;
						if (u)
							ZEPAUserFree(u);
					}
					if (child == kWrites)
						kidBad += DropFromLists({"CAROL"}, false) != 0;
					exit(kidBad);
				}
				int status = 0;
				bad += waitpid(kid, &status, 0) != kid || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
				bad += !RecordStands() ? 20 : 0;
				bad += DropFromLists({"BOB"}, true) != 0;
				if (killed)
					raise(SIGKILL);
				bad += MOLBFileUnlock(MOLB_LOCK_ACCOUNTS) != 0;
				_exit(bad);
			}
			int status = 0;
			ASSERT_EQ(parent, waitpid(parent, &status, 0));
			if (killed) {
				ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
			} else {
				ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
			}
			const View now = Observe();
			EXPECT_EQ(!killed, now.count("user dave") == 1) << now.at("users");
			for (const char *path : {"/etc/group", ZEPA_SMB_CONF_PATH})
				EXPECT_EQ(!killed, Read(path).find("bob") == std::string::npos) << path;
			EXPECT_EQ(!killed, Read("/etc/passwd").find("\ndave:") != std::string::npos);
			if (child == kWrites) {
				EXPECT_EQ(!killed, Read(ZEPA_SMB_CONF_PATH).find("carol") == std::string::npos);
			}
			ExpectJudged("after the hold");
			EXPECT_EQ("", UnknownNames());
			EXPECT_EQ("", Leftovers());
		}
	}
}

int gExitStatus = 0;

// A program that ends by exit() under the account locks with an index handle written
// but neither dumped nor closed: the handle's writes go, what else the hold did stays.
TEST(AccountHold, ExitWithAHandleLeftOpenKeepsTheRest)
{
	for (bool locked : {true, false}) {
		SCOPED_TRACE(locked ? "under the account locks" : "alone");
		Lay(true);
		const pid_t pid = fork();
		ASSERT_GE(pid, 0);
		if (pid == 0) {
			// runs after the library's exit handlers, before the leak check would judge the
			// handle left open on purpose
			atexit(+[] { _exit(gExitStatus); });
			int bad = 0;
			if (locked) {
				bad += MOLBFileLock(MOLB_LOCK_ACCOUNTS | MOLB_LOCK_EX, 5) != 0;
				bad += CreateUser() != 0;
			}
			ZEPAUSERDB *db = ZEPAUserDBOpen();
			bad += db == nullptr;
			User renamed("erika", kPassword, 1032, 100);
			if (db) {
				bad += ZEPAUserDBDelete(db, "ALICE") != 0;
				bad += ZEPAUserDBSet(db, "ERIN", 4, &renamed.u) != 0;
			}
			gExitStatus = bad;
			exit(bad);
		}
		int status = 0;
		ASSERT_EQ(pid, waitpid(pid, &status, 0));
		ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
		EXPECT_EQ("", Leftovers()) << "right after the exit";
		const View now = Observe();
		EXPECT_EQ(locked, now.count("user dave") == 1) << now.at("users");
		EXPECT_EQ(1u, now.count("user Alice")) << now.at("users");
		EXPECT_EQ(1u, now.count("user erin")) << now.at("users");
		EXPECT_EQ(0u, now.count("user erika")) << now.at("users");
		EXPECT_EQ(locked, Read("/etc/passwd").find("\ndave:") != std::string::npos);
		ExpectJudged("after the exit");
		EXPECT_EQ("", Leftovers());
	}
}

} // namespace
