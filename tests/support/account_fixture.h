// What the account tests share: the account files and where a change leaves its traces,
// laying the files, a user record as a caller fills it, and the judges of the result
// (pwck, grpck, testparm, traces left, secret files open to others).
#ifndef ZEPA_ACCOUNT_FIXTURE_H
#define ZEPA_ACCOUNT_FIXTURE_H

#include <map>
#include <string>
#include <vector>

#include "zepa_user.h"

namespace testkit::accounts {

// The files an account change rewrites; the record of a change in progress; the folders
// where a change leaves copies, temporaries and indexes.
inline constexpr const char *kAccountFiles[] = {"/etc/passwd", "/etc/shadow", "/etc/zepauser.conf",
                                                "/usr/zepa/etc/private/smbpasswd", "/etc/group",
                                                "/etc/group_desc", "/usr/zepa/etc/smb.conf",
                                                "/usr/zepa/etc/ftpchroot.conf", "/etc/rsyncd.conf",
                                                "/etc/rsyncd.secrets", "/usr/zepa/etc/afpd.conf"};
inline constexpr char kRecord[] = "/etc/.zepa_account_txn";
inline constexpr const char *kWatchedDirs[] = {"/etc", "/usr/zepa/etc", "/usr/zepa/etc/private",
                                               "/tmp"};

// The texts of a box's account and settings files, each test with its own.
struct AccountTexts {
	std::string passwd, shadow, misc, smbPasswd, group, groupDesc, smbConf, ftpChroot, info,
		defaults;
};

// The users of the kill and attack sweeps' box: root, admin, Alice, bob, carol and nobody,
// with the guest account or without it (the sweeps compare whole files, so each keeps its
// own list); their SMB lines and the user file (privileges, mails, uid counter).
std::string BoxPasswd(bool guest);
std::string BoxShadow(bool guest);
inline const char kBoxMisc[] =
	"#$_@UID__INDEX@_$1031$\n"
	"# record user misc, format \"user_name:user_privilege:user_mail\"\n"
	"admin:5:admin@example.com\n"
	"bob:0:\n";
inline const char kBoxSmbPasswd[] =
	"admin:1024:E52CAC67419A9A224A3B108F3FA6CB6D:8846F7EAEE8FB117AD06BDD830B7586C:[U          ]:LCT-5F000000:\n"
	"Alice:1026:AAD3B435B51404EEAAD3B435B51404EE:31D6CFE0D16AE931B73C59D7E0C089C0:[U          ]:LCT-5F000001:\n"
	"bob:1030:E52CAC67419A9A224A3B108F3FA6CB6D:8846F7EAEE8FB117AD06BDD830B7586C:[U          ]:LCT-5F000002:\n"
	"carol:1031:E52CAC67419A9A224A3B108F3FA6CB6D:8846F7EAEE8FB117AD06BDD830B7586C:[U          ]:LCT-5F000003:\n";

// Writes the texts to their files with the modes the box gives them (the secret ones
// closed to others); when mtime is not 0, the account files get that time, older than
// any index built from them.
void WriteAccounts(const AccountTexts &texts, long mtime = 0);

// Builds the user, share and group indexes by reading a user, a share and a group.
void BuildIndexes(const char *user, const char *share, const char *group);

// A file's text, "<missing>" when it cannot be read.
std::string Read(const std::string &path);
// The lines of a text, without their ends.
std::vector<std::string> Lines(const std::string &text);
// The library's error state as "0x...."
std::string Code();

// The secret the user changes store in the rsync secrets file for a password, which is
// also what the daemon's clients give.
std::string RsyncSecret(const std::string &password);

// A crypt string of password reads "<pw>": its salt differs from run to run.
std::string Crypted(const std::string &stored, const char *password);
// A line of an account file without what differs from run to run: the salt of a crypt
// string of password, the day of a password set now (a run may cross midnight), the SMB
// line's change time.
std::string Normal(const std::string &path, const std::string &line, const char *password);

// Secret files (the shadow, SMB password and rsync secrets files, their copies and
// temporaries, the indexes of their records, the change record) open to group or others
// (the rsync secrets: to others, their group being the daemon's); with rootsOnly,
// only those root owns (a reader that is not root makes its own).
std::string OpenSecrets(bool rootsOnly = false);
// What a cut-off change must not leave once another operation has run: copies of the
// files, the change record and the temporaries of the files (the fixed ".tmp" names and
// "NAME.XXXXXX").
std::string Leftovers();

// How the group file's gid counter, which grpck does not know, is left out.
enum class Counter {
	kFirstLine,  // the first line, when it is a comment
	kAnyLine,    // the counter line wherever it stands (the updater adds lines at the top)
};
// pwck, grpck and testparm find the files sound; when names the moment in the failures.
void ExpectJudged(const std::string &when, Counter counter = Counter::kFirstLine);

// The texts of the files given, "<missing>" for a file that cannot be read.
template <size_t N>
std::map<std::string, std::string> Snapshot(const char *const (&files)[N])
{
	std::map<std::string, std::string> out;
	for (const char *path : files)
		out[path] = Read(path);
	return out;
}

// count items spread evenly over from, in their order
template <typename T>
std::vector<T> Spread(const std::vector<T> &from, size_t count)
{
	if (from.size() <= count)
		return from;
	std::vector<T> out;
	for (size_t i = 0; i < count; i++)
		out.push_back(from[i * from.size() / count]);
	return out;
}

// A user read back, one text field changed and set again under its old name, as the
// user pages do; fails the test when the user cannot be read (callers wrap it in
// ASSERT_NO_FATAL_FAILURE) or the set fails.
void SetAgain(const char *name, char *ZEPAUSER::*field, std::string value);

// A user record as the user pages fill it; the strings live in the object.
struct UserRecord {
	std::string name, passwd, home;
	ZEPAUSER u{};
	UserRecord(std::string n, std::string p, int uid = -1, int gid = -1,
	           std::string h = "/ignored")
		: name(std::move(n)), passwd(std::move(p)), home(std::move(h))
	{
		u.szName = name.data();
		u.szPasswd = passwd.data();
		u.uid = uid;
		u.gid = gid;
		u.szGecos = const_cast<char *>("");
		u.szHome = home.data();
		u.szShell = const_cast<char *>("");
		u.szMail = const_cast<char *>("");
	}
	// A copy points at its own strings (a vector of records may move them).
	UserRecord(const UserRecord &o) : name(o.name), passwd(o.passwd), home(o.home), u(o.u)
	{
		u.szName = name.data();
		u.szPasswd = passwd.data();
		u.szHome = home.data();
	}
	UserRecord &operator=(const UserRecord &) = delete;
};

} // namespace testkit::accounts

#endif
