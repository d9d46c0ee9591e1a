/*
 * Lays down a fixed box of account files for the account tests and judges what a change leaves
 * behind. BoxPasswd, BoxShadow and BoxTexts build the texts. LayFolders and WriteAccounts put them
 * on disk, and BuildIndexes reads one user, share and group so that their indexes exist before a
 * test runs. The helpers after those read files back and strip what differs from run to run. They
 * also list secret files open to others and traces left behind, compare looks at planted paths,
 * wrap the library calls a test makes, and run pwck, grpck and testparm over the result.
 */
#include "account_fixture.h"

#include <crypt.h>
#include <ctype.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include <gtest/gtest.h>

#include "molb_error.h"
#include "molb_string.h"
#include "molb_file.h"
#include "zepa_crypt_str.h"
#include "zepa_ftputil.h"
#include "zepa_netbkp.h"
#include "zepa_share_db.h"
#include "testkit.h"
#include "zepa_group.h"
#include "zepa_share.h"

namespace testkit::accounts {

std::string BoxPasswd(bool guest)
{
	// The uids here (admin 1024, Alice 1026, bob 1030, carol 1031) agree with the uid column of
	// kBoxSmbPasswd and with the counter 1031 in kBoxMisc; the sweeps compare whole files, so the
	// order of the lines matters.
	return std::string("root:x:0:0:root:/root:/bin/sh\n"
	                   "admin:x:1024:100:System default user:/var/services/homes/admin:/bin/sh\n") +
	       (guest ? "guest:x:1025:100:Guest:/nonexist:/bin/false\n" : "") +
	       "Alice:x:1026:100:Alice:/var/services/homes/Alice:/bin/sh\n"
	       "bob:x:1030:100:Bob:/var/services/homes/bob:/bin/sh\n"
	       "carol:x:1031:100:Carol:/var/services/homes/carol:/bin/sh\n"
	       "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n";
}

std::string BoxShadow(bool guest)
{
	// Fields follow shadow(5): name, crypt string, day of the last change (19000), min 0, max
	// 99999, warn 7; only Alice's line also sets an expiry day, 20000, and the accounts that
	// cannot log in carry "*".
	return std::string("root:*:19000:0:99999:7:::\n"
	                   "admin:$1$abcdefgh$J7iF4PLH7/jDMTiFG6hPZ1:19000:0:99999:7:::\n") +
	       (guest ? "guest:*:19000:0:99999:7:::\n" : "") +
	       "Alice:$1$12345678$fHqHDSxgcDE3Q2s4Pnf.U.:19000:0:99999:7::20000:\n"
	       "bob:$1$bbbbbbbb$K1mHgqVAz1Z/YsHgZkEk00:19000:0:99999:7:::\n"
	       "carol:$1$cccccccc$3WbkwQ.4kq2hW7H7nH3c.0:19000:0:99999:7:::\n"
	       "nobody:*:19000:0:99999:7:::\n";
}

AccountTexts BoxTexts(bool guest, std::string group, std::string smbConf)
{
	// The brace order must follow the field order of AccountTexts; the last two texts are the
	// device settings file and its defaults.
	return {BoxPasswd(guest),
	        BoxShadow(guest),
	        kBoxMisc,
	        kBoxSmbPasswd,
	        std::move(group),
	        "staff:all of us\nSales:the sellers\n",
	        std::move(smbConf),
	        "bob\nAlice\n",
	        "codepage=\"enu\"\nrunsamba=\"yes\"\n",
	        "maxaccounts=\"2048\"\n"};
}

void LayFolders(const std::string &removed)
{
	for (const char *dir : {"/usr/zepa/etc/private", "/volume1/docs", "/volume1/vault",
	                        "/etc.defaults", "/var/lib/samba", "/var/cache/samba", "/run/samba"})
		MakeDirs(dir);
	// The removal goes through the shell so that glob patterns such as those of kChangeTraces
	// expand.
	Shell("rm -rf " + removed);
	// The homes are made after the removal because /volume1/homes may be among the removed paths.
	for (const char *home : {"/volume1/homes/bob", "/volume1/homes/Alice"})
		MakeDirs(home);
}

void WriteAccounts(const AccountTexts &texts, long mtime)
{
	// The shadow and smbpasswd files get 0600 and the rest get 0644.
	WriteFile("/etc/passwd", texts.passwd, 0644);
	WriteFile("/etc/shadow", texts.shadow, 0600);
	WriteFile("/etc/zepauser.conf", texts.misc, 0644);
	WriteFile("/usr/zepa/etc/private/smbpasswd", texts.smbPasswd, 0600);
	WriteFile("/etc/group", texts.group, 0644);
	WriteFile("/etc/group_desc", texts.groupDesc, 0644);
	WriteFile("/usr/zepa/etc/smb.conf", texts.smbConf, 0644);
	WriteFile("/usr/zepa/etc/ftpchroot.conf", texts.ftpChroot, 0644);
	WriteFile("/etc/zepainfo.conf", texts.info, 0644);
	WriteFile("/etc.defaults/zepainfo.conf", texts.defaults, 0644);
	// With mtime 0 the files keep the times their writes gave them.
	if (mtime == 0)
		return;
	// kAccountFiles also names rsyncd.conf, rsyncd.secrets and afpd.conf, which are not written
	// here; the result of utimensat is not checked, so a path that is absent is passed over, and
	// AT_SYMLINK_NOFOLLOW dates a planted link itself.
	for (const char *path : kAccountFiles) {
		// times[0] is the access time and times[1] the modification time; both get mtime with zero
		// nanoseconds.
		struct timespec times[2] = {{static_cast<time_t>(mtime), 0},
		                            {static_cast<time_t>(mtime), 0}};
		utimensat(AT_FDCWD, path, times, AT_SYMLINK_NOFOLLOW);
	}
}

// Only the side effect of each lookup is wanted; a failed lookup is ignored, and each record that
// was read is freed.
void BuildIndexes(const char *user, const char *share, const char *group)
{
	ZEPAUSER *u = nullptr;
	if (ZEPAUserGet(user, &u) == 0)
		ZEPAUserFree(u);
	ZEPASHARE *s = nullptr;
	if (ZEPAShareGet(share, &s) == 0)
		ZEPAShareFree(s);
	ZEPAGROUP *g = nullptr;
	if (ZEPAGroupGet(group, &g) == 0)
		ZEPAGroupFree(g);
}

void SetAgain(const char *name, char *ZEPAUSER::*field, std::string value)
{
	ZEPAUSER *u = nullptr;
	// ASSERT_EQ returns from this void function on failure, so nothing is set or freed after a
	// failed read.
	ASSERT_EQ(0, ZEPAUserGet(name, &u)) << name;
	// value is this function's own copy, so the pointer stays good through the set below.
	u->*field = value.data();
	EXPECT_EQ(0, ZEPAUserSet(const_cast<char *>(name), u)) << std::hex << MOLBErrorGet();
	ZEPAUserFree(u);
}

std::string Read(const std::string &path)
{
	return ReadFile(path).value_or("<missing>");
}

std::vector<std::string> Lines(const std::string &text)
{
	std::vector<std::string> lines;
	// A final newline yields no empty last line: "a\nb\n" gives {"a","b"}, "a\n\nb" gives
	// {"a","","b"}, and an empty text gives no lines.
	for (size_t at = 0, end; at < text.size(); at = end + 1) {
		end = text.find('\n', at);
		if (end == std::string::npos)
			end = text.size();
		lines.push_back(text.substr(at, end - at));
	}
	return lines;
}

std::vector<std::string> Fields(const std::string &line)
{
	std::vector<std::string> out;
	size_t at = 0;
	// Every colon splits, so "a::b:" gives {"a","","b",""} and a line without a colon gives itself
	// alone; keeping the empty fields lets Normal rejoin a line exactly.
	for (size_t colon; (colon = line.find(':', at)) != std::string::npos; at = colon + 1)
		out.push_back(line.substr(at, colon - at));
	out.push_back(line.substr(at));
	return out;
}

std::string LineOf(const std::string &path, const std::string &key)
{
	// rfind(key, 0) == 0 is a prefix test, and the first line that matches wins; a missing file
	// reads as "<missing>".
	for (const std::string &line : Lines(Read(path)))
		if (line.rfind(key, 0) == 0)
			return line;
	return "";
}

std::vector<std::string> Items(MOLBSZLIST *list)
{
	std::vector<std::string> out;
	// A null list gives no items, and sorting makes the comparison independent of the list's
	// order.
	for (int32_t i = 0; list && i < list->cItems; i++)
		out.push_back(SzMOLBSzListGet(list, i));
	std::sort(out.begin(), out.end());
	return out;
}

std::string Code()
{
	char buf[16];
	// The code is padded to four upper-case hex digits, e.g. 0x2A prints as 0x002A.
	snprintf(buf, sizeof buf, "0x%04X", MOLBErrorGet());
	return buf;
}

std::string RsyncSecret(const std::string &password)
{
	char hash[14];
	// Failures are only reported, and the function still returns what it built.
	EXPECT_EQ(0, ZEPANetBkpCryptPass(password.c_str(), hash, sizeof hash));
	std::vector<char> scrambled(769);
	// All 769 bytes of the scrambled buffer are encoded, whatever they hold, and a null base64
	// result leaves the part after "|" empty.
	EXPECT_EQ(0, ZEPAStrCrypt(password.c_str(), scrambled.data(), 769));
	const char *b64 = SzBase64EncodeOneLine(reinterpret_cast<unsigned char *>(scrambled.data()), 769);
	return std::string(hash) + "|" + (b64 ? b64 : "");
}

std::string Crypted(const std::string &stored, const char *password)
{
	// Only strings with the "$1$" prefix are checked; "*" and other forms come back as stored.
	if (stored.rfind("$1$", 0) != 0)
		return stored;
	// Given the stored string as its setting, crypt reuses that salt, so an equal result means the
	// string is the crypt of password.
	const char *again = crypt(password, stored.c_str());
	return again && stored == again ? "<pw>" : stored;
}

std::string Normal(const std::string &path, const std::string &line, const char *password)
{
	std::vector<std::string> f = Fields(line);
	if (path == "/etc/shadow" && f.size() > 2) {
		f[1] = Crypted(f[1], password);
		// Days since the epoch, the unit of field 2: a time of 1700000000 gives 19675; the day
		// before is also accepted because the set may come before midnight and the check after it.
		const long today = static_cast<long>(time(nullptr) / 86400);
		if (f[2] == std::to_string(today) || f[2] == std::to_string(today - 1))
			f[2] = "<today>";
	}
	// Every field that starts with LCT- reads "LCT-*" because that value depends on when the
	// password was set.
	if (path.find("smbpasswd") != std::string::npos)
		for (std::string &field : f)
			if (field.rfind("LCT-", 0) == 0)
				field = "LCT-*";
	std::string out;
	// The fields are rejoined with single colons, so a line with nothing to mask comes back byte
	// for byte.
	for (size_t i = 0; i < f.size(); i++)
		out += (i ? ":" : "") + f[i];
	return out;
}

std::string OpenSecrets(bool rootsOnly)
{
	std::string out;
	for (const char *dir : kWatchedDirs) {
		for (const std::string &name : ListDir(dir)) {
			const std::string path = std::string(dir) + "/" + name;
			// A file counts as secret by its name in any watched folder, or by its folder:
			// everything in the private folder, and in /tmp the names that start with .db.user and
			// contain .smb..
			const bool secret = name.find("shadow") != std::string::npos ||
			                    name.find("smbpasswd") != std::string::npos ||
			                    name.find("rsyncd.secrets") != std::string::npos ||
			                    name.rfind(".zepa_account_txn", 0) == 0 ||
			                    strcmp(dir, "/usr/zepa/etc/private") == 0 ||
			                    (strcmp(dir, "/tmp") == 0 && name.rfind(".db.user", 0) == 0 &&
			                     name.find(".smb.") != std::string::npos);
			struct stat st;
			// the rsync daemon reads its secrets as a member of their group
			const mode_t open = name.find("rsyncd.secrets") != std::string::npos ? 007 : 077;
			// lstat does not follow links, so only regular files count, and with rootsOnly a file
			// that another user owns is passed over.
			if (secret && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
			    (!rootsOnly || st.st_uid == 0) && (st.st_mode & open) != 0) {
				char mode[8];
				// Only the permission bits are printed, as four octal digits, e.g. "/etc/shadow
				// 0640".
				snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
				out += path + " " + mode + "\n";
			}
		}
	}
	return out;
}

namespace {

// A temporary of an account file: its ".tmp" twin, "/etc/group_tmp", or the file's name
// with six letters and digits after a dot.
bool IsTemporary(const std::string &path)
{
	if (path == "/etc/group_tmp")
		return true;
	for (const char *file : kAccountFiles) {
		const std::string base = file;
		// The path must be the base, a dot and at least one more character; /etc/passwd.aB3x9Z
		// counts (six alphanumerics) while /etc/passwd.undo does not.
		if (path.size() <= base.size() + 1 || path.compare(0, base.size() + 1, base + ".") != 0)
			continue;
		const std::string rest = path.substr(base.size() + 1);
		if (rest == "tmp")
			return true;
		if (rest.size() == 6 && std::all_of(rest.begin(), rest.end(), [](char c) { return isalnum(c); }))
			return true;
	}
	return false;
}

} // namespace

std::string Leftovers()
{
	std::string out;
	for (const char *dir : kWatchedDirs) {
		for (const std::string &name : ListDir(dir)) {
			const std::string path = std::string(dir) + "/" + name;
			// A name that is only ".undo" fails the length test; kRecord catches the change record
			// and any name built on it.
			if ((name.size() > 5 && name.compare(name.size() - 5, 5, ".undo") == 0) ||
			    path.rfind(kRecord, 0) == 0 || IsTemporary(path))
				out += path + "\n";
		}
	}
	return out;
}

Node Look(const std::string &path)
{
	Node n;
	// A link is looked at itself and its text stays empty, because only a regular file is read.
	n.exists = lstat(path.c_str(), &n.st) == 0;
	if (n.exists && S_ISREG(n.st.st_mode))
		n.text = Read(path);
	return n;
}

std::string Differs(const char *what, const Node &before, const Node &now)
{
	if (before.exists != now.exists)
		return std::string(what) + (now.exists ? " made\n" : " removed\n");
	if (!before.exists)
		return "";
	// A change of inode, mode, owner or link count shows that the thing was swapped or altered
	// beyond its text; the group is not compared here.
	if (before.st.st_ino != now.st.st_ino || before.st.st_mode != now.st.st_mode ||
	    before.st.st_uid != now.st.st_uid || before.st.st_nlink != now.st.st_nlink)
		return std::string(what) + " replaced or its owner, mode or links changed\n";
	if (before.text != now.text)
		return std::string(what) + " text changed: [" + now.text.substr(0, 200) + "]\n";
	return "";
}

std::string Changed(const std::string &what, const Node &before, const Node &now)
{
	// Being made or removed is lawful for these paths and is not reported.
	if (!before.exists || !now.exists)
		return "";
	std::string out;
	// A new inode means the thing was replaced, which is lawful here, so nothing is reported.
	if (before.st.st_ino != now.st.st_ino)
		return "";
	if (before.st.st_mode != now.st.st_mode || before.st.st_uid != now.st.st_uid ||
	    before.st.st_gid != now.st.st_gid)
		out += what + " owner or mode changed\n";
	if (before.text != now.text)
		out += what + " text changed: [" + now.text.substr(0, 200) + "]\n";
	return out;
}

int RenameBob()
{
	// Uid 1030, group 100 and the crypt string are bob's from BoxPasswd and BoxShadow, so only the
	// name differs.
	UserRecord robert("Robert", "$1$bbbbbbbb$K1mHgqVAz1Z/YsHgZkEk00", 1030, 100);
	return ZEPAUserSet(const_cast<char *>("bob"), &robert.u);
}

int NextChange()
{
	UserRecord zed("zed", "pw");
	// uid and gid stay at the default of -1 from UserRecord.
	return ZEPAUserSet(nullptr, &zed.u);
}

int SetAlicePassword(const char *crypt)
{
	// The record's password is empty; the crypt, LM and NT strings go in parallel arrays of one
	// entry each, to match the count of 1.
	UserRecord alice("Alice", "");
	ZEPAUSER *users[] = {&alice.u};
	char *crypts[] = {const_cast<char *>(crypt)};
	char *lms[] = {const_cast<char *>("E52CAC67419A9A224A3B108F3FA6CB6D")};
	char *nts[] = {const_cast<char *>("8846F7EAEE8FB117AD06BDD830B7586C")};
	return ZEPAUserSetPasswd(users, crypts, lms, nts, 1);
}

int CreateTeam()
{
	// members must outlive the set because ppszMember points into it.
	CStrings members({"Alice", "carol"});
	ZEPAGROUP team{};
	team.szName = const_cast<char *>("team");
	team.gid = -1;
	team.ppszMember = members.get();
	return ZEPAGroupSet(nullptr, &team);
}

int RenameStaffToTeam(std::vector<std::string> members)
{
	CStrings list(std::move(members));
	ZEPAGROUP team{};
	team.szName = const_cast<char *>("team");
	// 65537 is staff's gid in kBoxGroup, so the rename keeps it.
	team.gid = 65537;
	team.ppszMember = list.get();
	return ZEPAGroupSet("staff", &team);
}

int AddChroot(const char *name)
{
	MOLBSZLIST *list = PslMOLBSzListAlloc(512);
	// A failed allocation or push returns -1 without calling the library.
	if (!list || MOLBSzListPush(&list, name) < 0)
		return -1;
	const int rc = ZEPAFTPAddChrootUser(list);
	MOLBSzListFree(list);
	return rc;
}

int NetBackupAdd()
{
	return ZEPANetBackupSetServerPasswd(nullptr, "rsync", "S1", 1);
}

int ChangeUnderAccountLocks(const char *ready, const char *begin, const char *end,
                            int (*change)())
{
	// If the exclusive account lock cannot be taken, the result is 1, as for a failed change.
	if (MOLBFileLock(MOLB_LOCK_ACCOUNTS | MOLB_LOCK_EX, 5) != 0)
		return 1;
	// ready is made only once the lock is held, so a reader that starts after seeing it meets a
	// held lock.
	WriteFile(ready, "");
	// The 300 ms sleep gives the reader time to start waiting on the lock.
	usleep(300000);
	// The results of the access calls are unused; they stand as the begin and end marks around the
	// change, with the unlock before the end mark.
	access(begin, F_OK);
	const int rc = change();
	MOLBFileUnlock(MOLB_LOCK_ACCOUNTS);
	access(end, F_OK);
	// Any nonzero result from change becomes 1.
	return rc == 0 ? 0 : 1;
}

std::vector<TracedStop> CommitKillPoints(const std::vector<TracedStop> &stops)
{
	size_t commit = std::string::npos;
	// When several writes match, the last one is kept because each match overwrites commit.
	for (size_t i = 0; i < stops.size(); i++)
		if (stops[i].call == "write" && stops[i].line.find("\"commit\\n\"") != std::string::npos)
			commit = i;
	if (commit == std::string::npos)
		return {};
	// The points start one stop before the write of the commit mark; Spread thins the stops before
	// that to 8, e.g. 40 earlier stops give indexes 0, 5, 10, ..., 35.
	std::vector<TracedStop> points(stops.begin() + static_cast<long>(commit) - 1, stops.end());
	for (const TracedStop &s :
	     Spread(std::vector<TracedStop>(stops.begin(), stops.begin() + static_cast<long>(commit) - 1), 8))
		points.push_back(s);
	return points;
}

void ExpectJudged(const std::string &when, Counter counter)
{
	// -r keeps pwck read-only and -q quiets its warnings; the output goes to a file so that a
	// failure can show it.
	EXPECT_EQ(0, Shell("pwck -r -q /etc/passwd /etc/shadow >/tmp/pwck.out 2>&1"))
		<< "[pwck " << when << "] " << Read("/tmp/pwck.out") << Read("/etc/passwd");
	const std::string group = Read("/etc/group");
	std::string body;
	if (counter == Counter::kFirstLine) {
		// A single comment line with no newline stays whole, because npos + 1 wraps to 0.
		body = group.rfind("#", 0) == 0 ? group.substr(group.find('\n') + 1) : group;
	} else {
		// kAnyLine also drops empty lines along with each counter line.
		for (const std::string &line : Lines(group))
			if (!line.empty() && line.rfind("#$_@GID__INDEX@_$", 0) != 0)
				body += line + "\n";
	}
	WriteFile("/tmp/group.body", body);
	// grpck runs read-only on the copy in /tmp, so the group file itself is left as it is.
	EXPECT_EQ(0, Shell("grpck -r /tmp/group.body >/tmp/grpck.out 2>&1"))
		<< "[grpck " << when << "] " << Read("/tmp/grpck.out") << group;
	// -s makes testparm check smb.conf without waiting for a key.
	EXPECT_EQ(0, Shell("testparm -s " ZEPA_SMB_CONF_PATH " >/tmp/testparm.out 2>&1"))
		<< "[testparm " << when << "] " << Read("/tmp/testparm.out");
}

} // namespace testkit::accounts
