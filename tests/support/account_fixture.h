// What the account tests share: the account files and where a change leaves its traces,
// laying the files, a user record as a caller fills it, and the judges of the result
// (pwck, grpck, testparm, traces left, secret files open to others).
#ifndef ZEPA_ACCOUNT_FIXTURE_H
#define ZEPA_ACCOUNT_FIXTURE_H

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "molb_error.h"
#include "molb_list.h"
#include "testkit.h"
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

// The group file of the attacks' box: staff and Sales, bob a member of both.
inline const char kBoxGroup[] =
	"#$_@GID__INDEX@_$65538$\n"
	"users:x:100:\n"
	"staff:x:65537:Alice,bob\n"
	"Sales:x:65538:carol,bob\n";
// smb.conf of the attacks' box, in two parts that a test may put a line between (at the
// end of [docs]): staff and bob stand in every kind of share list, as "@staff" and by name.
inline const char kBoxSmbDocs[] =
	"[global]\n\tsecurity=user\n\tworkgroup=ZEPA\n"
	"[docs]\n\tpath=/volume1/docs\n\tvalid users=@staff,bob,Alice\n\twrite list=bob,Alice\n"
	"\tread list=@staff\n";
inline const char kBoxSmbVault[] =
	"[vault]\n\tpath=/volume1/vault\n\tinvalid users=bob,@Sales\n\tvalid users=Alice,carol,@staff\n"
	"\tread list=Alice,carol\n\twrite list=@staff\n";
// The box's texts with the group file and smb.conf given: the users of BoxPasswd and
// BoxShadow with their SMB lines and user file, the groups' descriptions, bob and Alice in
// the FTP chroot list, the device settings and their defaults.
AccountTexts BoxTexts(bool guest, std::string group, std::string smbConf);

// What a cut-off change or an attack may leave in the account folders and /tmp, for
// LayFolders to remove.
inline const char kChangeTraces[] =
	"/tmp/.db.* /tmp/lock /etc/*.undo /etc/.zepa_account_txn* /etc/*.tmp /etc/group_tmp "
	"/usr/zepa/etc/*.undo /usr/zepa/etc/*.tmp /usr/zepa/etc/private/*.undo "
	"/usr/zepa/etc/private/*.tmp /volume1/homes /tmp/victim*";
// The box's folders (the private one, the shares', samba's) made; then removed ("rm -rf"
// of these paths) gone, and bob's and Alice's homes made anew.
void LayFolders(const std::string &removed);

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
// The colon-separated fields of a line.
std::vector<std::string> Fields(const std::string &line);
// The line of a file that begins with key, "" when none does.
std::string LineOf(const std::string &path, const std::string &key);
// The items of a list, sorted (none for no list).
std::vector<std::string> Items(MOLBSZLIST *list);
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

// What stands at a path, without following a link: the text of a regular file.
struct Node {
	bool exists = false;
	struct stat st {};
	std::string text;
};
Node Look(const std::string &path);
// A file of root's that no account change writes, which a planted link points at.
inline const char kRootsFile[] = "/etc/zepainfo.conf";
// What differs between two looks at what was planted, "" when nothing does. Differs: the
// thing made, removed or replaced, its owner, mode or links, or its text. Changed: only a
// change in place (the same inode: its owner, group, mode or text), for things a change
// may lawfully replace or remove.
std::string Differs(const char *what, const Node &before, const Node &now);
std::string Changed(const std::string &what, const Node &before, const Node &now);

// Changes as callers make them. bob renamed Robert (his crypt string, uid and group kept).
int RenameBob();
// The change that follows a cut-off one: the user zed with the password "pw".
int NextChange();
// Alice's passwords set, crypt as given, the SMB hashes of "password".
int SetAlicePassword(const char *crypt);
// The group team made of Alice and carol, its gid chosen by the library.
int CreateTeam();
// staff renamed team, its gid kept, with the members given.
int RenameStaffToTeam(std::vector<std::string> members);
// name added to the FTP chroot list.
int AddChroot(const char *name);
// The network backup account "rsync" comes in: its "auth users" entry and its secret
// come together or not at all.
int NetBackupAdd();

// change tried again while it fails for a busy lock, 50 times at most: the locks are
// polled, not queued, so a writer that keeps them busy can make the other give up, and a
// caller tries again. The last result.
template <typename Fn>
int RetryWhileLocked(Fn change)
{
	int rc = -1;
	for (int tries = 0; (rc = change()) != 0 && MOLBErrorGet() == MOLB_ERR_LOCK && tries < 50;
	     tries++) {
	}
	return rc;
}

// The writer of a reader sweep, as a child: it takes the account locks, tells that it
// holds them by making ready, gives a reader time to queue, makes the change between the
// marks begin and end and commits as it lets the locks go (before the end mark).
int ChangeUnderAccountLocks(const char *ready, const char *begin, const char *end,
                            int (*change)());
// The kill points of a reader sweep's writer: every stop of its commit (from the one
// before the write of the record's commit mark) and 8 spread over those before it; none
// when the trace has no commit mark.
std::vector<testkit::TracedStop> CommitKillPoints(const std::vector<testkit::TracedStop> &stops);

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
