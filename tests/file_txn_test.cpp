// Changes of several files that a kill cannot split: the copies and the record kept before
// the first file is replaced, the roll-back of a change whose writer died (a child that
// leaves in the middle, or a writer killed under strace) by the next read or write of the
// accounts, and entries planted where the record and the copies go.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "account_txn.h"
#include "fault_sim.h"
#include "file_txn.h"
#include "molb_error.h"
#include "molb_file.h"
#include "account_fixture.h"
#include "testkit.h"
#include "zepa_group.h"
#include "zepa_group_db.h"
#include "zepa_netbkp.h"
#include "zepa_share.h"
#include "zepa_share_db.h"
#include "zepa_user.h"
#include "zepa_user_db.h"

namespace {

using testkit::Exists;
using testkit::ReadFile;
using testkit::WriteFile;

using testkit::accounts::kRecord;

const char kPasswd[] = "root:x:0:0:root:/root:/bin/sh\n"
                       "admin:x:1024:100:System default user:/var/services/homes/admin:/bin/sh\n"
                       "bob:x:1030:100:Bob:/var/services/homes/bob:/bin/sh\n"
                       "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n";
const char kShadow[] = "root:*:19000:0:99999:7:::\n"
                       "admin:$1$abcdefgh$J7iF4PLH7/jDMTiFG6hPZ1:19000:0:99999:7:::\n"
                       "bob:$1$bbbbbbbb$K1mHgqVAz1Z/YsHgZkEk00:19000:0:99999:7:::\n"
                       "nobody:*:19000:0:99999:7:::\n";
const char kMisc[] = "#$_@UID__INDEX@_$1030$\n"
                     "# record user misc, format \"user_name:user_privilege:user_mail\"\n";
const char kSmbPasswd[] =
	"admin:1024:E52CAC67419A9A224A3B108F3FA6CB6D:8846F7EAEE8FB117AD06BDD830B7586C:[U          ]:LCT-5F000000:\n"
	"bob:1030:E52CAC67419A9A224A3B108F3FA6CB6D:8846F7EAEE8FB117AD06BDD830B7586C:[U          ]:LCT-5F000002:\n";
const char kGroup[] = "#$_@GID__INDEX@_$65538$\n"
                      "users:x:100:\n"
                      "staff:x:65537:nobody,admin,bob,nobody\n";
const char kSmbConf[] = "[global]\n\tsecurity=user\n\tworkgroup=ZEPA\n"
                        "[docs]\n\tpath=/volume1/docs\n\twrite list=bob\n\tread list=@staff,bob\n";

using testkit::accounts::kAccountFiles;

void Lay()
{
	for (const char *dir : {"/usr/zepa/etc/private", "/volume1/docs", "/etc.defaults"})
		testkit::MakeDirs(dir);
	testkit::Shell("rm -f /tmp/.db.* /etc/.zepa_account_txn* /etc/*.undo /usr/zepa/etc/*.undo "
	               "/usr/zepa/etc/private/*.undo");
	testkit::accounts::WriteAccounts({kPasswd, kShadow, kMisc, kSmbPasswd, kGroup, "staff:all of us\n",
	                                  kSmbConf, "bob\n", "codepage=\"enu\"\n",
	                                  "maxaccounts=\"2048\"\n"});
}

std::map<std::string, std::string> Snapshot()
{
	return testkit::accounts::Snapshot(kAccountFiles);
}

// Neither the record nor a copy of an account file is left.
void ExpectNothingLeft(const std::string &what)
{
	EXPECT_FALSE(Exists(kRecord)) << what;
	for (const char *path : kAccountFiles)
		EXPECT_FALSE(Exists(std::string(path) + ".undo")) << what << ": " << path;
}

bool HasUser(const char *name)
{
	ZEPAUSER *u = nullptr;
	if (ZEPAUserGet(name, &u) != 0)
		return false;
	ZEPAUserFree(u);
	return true;
}

struct User : testkit::accounts::UserRecord {
	explicit User(std::string n, int uid = -1) : UserRecord(std::move(n), "secret", uid, 100, "") {}
};

// The first half of a rename of bob to robert as the user change makes it: the index
// written and the user files dumped, the group file and smb.conf not yet.
void HalfRename()
{
	ZEPAUSERDB *db = ZEPAUserDBOpen();
	if (!db)
		_exit(2);
	zepa_accounts::AccountChange change;
	if (change.Begin() != 0)
		_exit(3);
	User robert("robert", 1030);
	if (ZEPAUserDBSet(db, "BOB", 3, &robert.u) != 0 || ZEPAUserDBDump(db) != 0)
		_exit(4);
	_exit(0); // no commit: the writer is gone
}

// Runs f in a child process that leaves without a word; its exit status.
int InChild(const std::function<void()> &f)
{
	pid_t pid = fork();
	if (pid == 0) {
		f();
		_exit(0);
	}
	int status = 0;
	waitpid(pid, &status, 0);
	return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A copy of this program started with ZEPA_TXN_WRITER set makes one account change and
// exits with its result, before the tests' own entry point runs: the writer that the
// kill tests stop under strace.
const int gWriter = [] {
	const char *op = getenv("ZEPA_TXN_WRITER");
	if (op == nullptr)
		return 0;
	int rc = -1;
	if (strcmp(op, "user") == 0) {
		User robert("robert");
		robert.passwd = "$1$bbbbbbbb$K1mHgqVAz1Z/YsHgZkEk00"; // kept as it is
		robert.u.szPasswd = robert.passwd.data();
		rc = ZEPAUserSet(const_cast<char *>("bob"), &robert.u);
	} else if (strcmp(op, "create") == 0) {
		User carol("carol");
		rc = ZEPAUserSet(nullptr, &carol.u);
	} else if (strcmp(op, "group") == 0) {
		ZEPAGROUP *g = nullptr;
		if (ZEPAGroupGet("staff", &g) == 0) {
			char crew[] = "crew";
			g->szName = crew;
			rc = ZEPAGroupSet("staff", g);
		}
	}
	_exit(rc == 0 ? 0 : 1);
}();

// The account files with the line of a user that a writer made reduced to its name: a new
// password's salt and time differ from run to run.
std::map<std::string, std::string> Shape()
{
	std::map<std::string, std::string> out;
	for (auto [path, text] : Snapshot()) {
		for (const char *made : {"\ncarol:", "\nrobert:"}) {
			size_t at = ("\n" + text).find(made);
			if (at == std::string::npos)
				continue;
			size_t end = text.find('\n', at);
			text.replace(at, end == std::string::npos ? std::string::npos : end - at,
			             made + 1);
		}
		out[path] = text;
	}
	return out;
}

int TracedWriter(const char *op, const std::vector<std::string> &options)
{
	const std::string self = testkit::Self();
	if (self.empty())
		return -2;
	std::vector<std::string> quiet = {"-f", "-o", "/dev/null"};
	quiet.insert(quiet.end(), options.begin(), options.end());
	return testkit::RunTraced(quiet, self, {{"ZEPA_TXN_WRITER", op}});
}

} // namespace

// The copies are hard links made before the record, which names each file kept or new;
// a commit takes the record and then the copies away, a roll-back puts the old files back.
TEST(FileTxn, RecordAndCopiesBeforeAnyFileIsReplaced)
{
	WriteFile("/etc/txa", "old a\n", 0600);
	WriteFile("/etc/txb", "old b\n", 0644);
	unlink("/etc/txc");
	const char *const files[] = {"/etc/txa", "/etc/txb", "/etc/txc"};
	static int dropped;
	dropped = 0;
	const molb::FileTxnSet set = {"/etc/.txn_test", files, 3, [] { dropped++; }};

	for (bool commit : {true, false}) {
		ASSERT_EQ(molb::FileTxnBegin(set), 0) << MOLBErrorGet();
		EXPECT_TRUE(molb::FileTxnActive());
		EXPECT_EQ(ReadFile("/etc/.txn_test").value_or(""),
		          "file change 1\nkept /etc/txa\nkept /etc/txb\nnone /etc/txc\n");
		struct stat rec, a, copy;
		ASSERT_EQ(lstat("/etc/.txn_test", &rec), 0);
		EXPECT_EQ(rec.st_mode & 07777, 0600u);
		ASSERT_EQ(stat("/etc/txa", &a), 0);
		ASSERT_EQ(lstat("/etc/txa.undo", &copy), 0);
		EXPECT_EQ(copy.st_ino, a.st_ino);
		EXPECT_EQ(copy.st_mode & 07777, 0600u);
		EXPECT_FALSE(Exists("/etc/txc.undo"));
		// a second begin inside joins the change
		ASSERT_EQ(molb::FileTxnBegin(set), 0);
		ASSERT_EQ(molb::FileTxnCommit(set), 0);
		EXPECT_TRUE(Exists("/etc/.txn_test"));

		WriteFile("/etc/txa.new", "new a\n", 0600);
		ASSERT_EQ(rename("/etc/txa.new", "/etc/txa"), 0);
		WriteFile("/etc/txc", "new c\n");
		if (commit) {
			ASSERT_EQ(molb::FileTxnCommit(set), 0);
			EXPECT_EQ(ReadFile("/etc/txa").value_or(""), "new a\n");
			EXPECT_EQ(ReadFile("/etc/txc").value_or(""), "new c\n");
			EXPECT_EQ(dropped, 0);
		} else {
			molb::FileTxnRollBack(set);
			EXPECT_EQ(ReadFile("/etc/txa").value_or(""), "old a\n");
			EXPECT_FALSE(Exists("/etc/txc"));
			EXPECT_EQ(dropped, 1);
		}
		EXPECT_FALSE(molb::FileTxnActive());
		EXPECT_EQ(ReadFile("/etc/txb").value_or(""), "old b\n");
		for (const char *left : {"/etc/.txn_test", "/etc/txa.undo", "/etc/txb.undo", "/etc/txc.undo"})
			EXPECT_FALSE(Exists(left)) << commit << ": " << left;
		WriteFile("/etc/txa", "old a\n", 0600);
		unlink("/etc/txc");
	}
}

// The copies of the password files are the files' own inodes: never readable by others.
TEST(FileTxn, CopiesOfSecretFilesStayPrivate)
{
	Lay();
	const molb::FileTxnSet &set = zepa_accounts::AccountTxnSet();
	ASSERT_EQ(molb::FileTxnBegin(set), 0) << MOLBErrorGet();
	for (const char *path : {"/etc/shadow", "/usr/zepa/etc/private/smbpasswd"}) {
		struct stat file, copy;
		ASSERT_EQ(stat(path, &file), 0);
		ASSERT_EQ(lstat((std::string(path) + ".undo").c_str(), &copy), 0) << path;
		EXPECT_EQ(copy.st_ino, file.st_ino) << path;
		EXPECT_EQ(copy.st_mode & 07777, 0600u) << path;
	}
	molb::FileTxnRollBack(set);
	ExpectNothingLeft("after the roll-back");
}

// A writer that dies between the user files and the group file leaves a user that no
// list names; whatever account operation comes next, read or write, puts the old files
// back, and no index read before it sees the change.
TEST(FileTxn, ChangeOfADeadWriterIsRolledBackByTheNextOperation)
{
	struct Case {
		const char *what;
		std::function<bool()> next;
	} cases[] = {
		{"user read", [] { return !HasUser("robert"); }},
		{"group read",
		 [] {
			 ZEPAGROUP *g = nullptr;
			 bool ok = ZEPAGroupGet("staff", &g) == 0;
			 ZEPAGroupFree(g);
			 return ok;
		 }},
		{"share read",
		 [] {
			 ZEPASHARE *s = nullptr;
			 bool ok = ZEPAShareGet("docs", &s) == 0;
			 ZEPAShareFree(s);
			 return ok;
		 }},
		{"user write",
		 [] {
			 User carol("carol");
			 return ZEPAUserSet(nullptr, &carol.u) == 0;
		 }},
		{"group write",
		 [] {
			 ZEPAGROUP *g = nullptr;
			 if (ZEPAGroupGet("staff", &g) != 0)
				 return false;
			 bool ok = ZEPAGroupSet("staff", g) == 0;
			 ZEPAGroupFree(g);
			 return ok;
		 }},
		{"user index open",
		 [] {
			 ZEPAUSERDB *db = ZEPAUserDBOpen();
			 return db && ZEPAUserDBClose(db) == 0;
		 }},
		{"group index open",
		 [] {
			 ZEPAGROUPDB *db = ZEPAGroupDBOpen();
			 if (db)
				 ZEPAGroupDBClose(db);
			 return db != nullptr;
		 }},
		{"share index open",
		 [] {
			 ZEPASHAREDB *db = ZEPAShareDBOpen();
			 if (db)
				 ZEPAShareDBClose(db);
			 return db != nullptr;
		 }},
	};
	for (const Case &c : cases) {
		Lay();
		ASSERT_TRUE(HasUser("bob")) << c.what;
		const auto before = Snapshot();
		ASSERT_EQ(InChild(HalfRename), 0) << c.what;
		// the split the record is there to mend
		ASSERT_TRUE(Exists(kRecord)) << c.what;
		ASSERT_NE(ReadFile("/etc/passwd").value_or("").find("robert:"), std::string::npos);
		ASSERT_EQ(ReadFile("/etc/group").value_or(""), kGroup);

		EXPECT_TRUE(c.next()) << c.what << " " << std::hex << MOLBErrorGet();
		ExpectNothingLeft(c.what);
		auto after = Snapshot();
		if (std::string(c.what) == "user write") {
			EXPECT_NE(after["/etc/passwd"].find("\ncarol:"), std::string::npos) << c.what;
			after["/etc/passwd"] = before.at("/etc/passwd");
			after["/etc/shadow"] = before.at("/etc/shadow");
			after["/etc/zepauser.conf"] = before.at("/etc/zepauser.conf");
			after["/usr/zepa/etc/private/smbpasswd"] = before.at("/usr/zepa/etc/private/smbpasswd");
			EXPECT_TRUE(HasUser("carol")) << c.what;
		}
		EXPECT_EQ(after, before) << c.what;
		EXPECT_TRUE(HasUser("bob")) << c.what;
		EXPECT_FALSE(HasUser("robert")) << c.what;
	}
}

// A writer that dies once its record is marked committed has made its change: the next
// operation keeps the new files and only clears the record and the copies.
TEST(FileTxn, CommittedChangeOfADeadWriterStays)
{
	Lay();
	ASSERT_TRUE(HasUser("bob"));
	ASSERT_EQ(InChild([] {
		          zepa_accounts::AccountChange change;
		          if (change.Begin() != 0)
			          _exit(1);
		          WriteFile("/etc/group.new", "#$_@GID__INDEX@_$65538$\nusers:x:100:\n");
		          if (rename("/etc/group.new", "/etc/group") != 0)
			          _exit(2);
		          // the mark as a commit writes it, then the writer is gone
		          int fd = open(kRecord, O_WRONLY | O_APPEND);
		          if (fd < 0 || write(fd, "commit\n", 7) != 7)
			          _exit(3);
		          _exit(0);
	          }),
	          0);
	ASSERT_TRUE(Exists(kRecord));
	ASSERT_TRUE(Exists("/etc/group.undo"));
	ZEPAGROUP *g = nullptr;
	EXPECT_EQ(ZEPAGroupGet("staff", &g), -1);
	ZEPAGroupFree(g);
	EXPECT_EQ(ReadFile("/etc/group").value_or(""), "#$_@GID__INDEX@_$65538$\nusers:x:100:\n");
	EXPECT_EQ(ReadFile("/etc/passwd").value_or(""), kPasswd);
	ExpectNothingLeft("after a committed change");
}

// While the process that writes a change is alive no read goes through the index it is
// changing; once it is gone the next read rolls its change back.
TEST(FileTxn, LiveChangeOfAnotherProcessIsNeverReadThrough)
{
	Lay();
	ASSERT_TRUE(HasUser("bob"));
	int ready[2], done[2];
	ASSERT_EQ(pipe(ready), 0);
	ASSERT_EQ(pipe(done), 0);
	pid_t pid = fork();
	if (pid == 0) {
		close(ready[0]);
		close(done[1]);
		ZEPAUSERDB *db = ZEPAUserDBOpen();
		zepa_accounts::AccountChange change;
		User robert("robert", 1030);
		if (!db)
			_exit(1);
		if (change.Begin() != 0)
			_exit(2);
		if (ZEPAUserDBSet(db, "BOB", 3, &robert.u) != 0)
			_exit(3);
		ZEPAUserDBClose(db);
		char c = 1;
		if (write(ready[1], &c, 1) != 1 || read(done[0], &c, 1) < 0)
			_exit(1);
		_exit(0);
	}
	close(ready[1]);
	close(done[0]);
	char c;
	if (read(ready[0], &c, 1) != 1) {
		int status = 0;
		waitpid(pid, &status, 0);
		FAIL() << "writer ended with " << WEXITSTATUS(status);
	}
	ZEPAUSER *u = nullptr;
	EXPECT_EQ(ZEPAUserGet("robert", &u), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_LOCK);
	EXPECT_EQ(ZEPAUserGet("bob", &u), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_LOCK);
	EXPECT_TRUE(Exists(kRecord));
	close(done[1]);
	int status = 0;
	waitpid(pid, &status, 0);
	ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
	EXPECT_TRUE(HasUser("bob"));
	EXPECT_FALSE(HasUser("robert"));
	ExpectNothingLeft("after the writer left");
}

// A link or a FIFO planted where the record or a copy goes is never followed, opened or
// removed: the change is refused with the files as they were, and reads go on.
TEST(FileTxn, PlantedEntriesAreNeverFollowed)
{
	const char *const paths[] = {kRecord, "/etc/shadow.undo", "/usr/zepa/etc/smb.conf.undo",
	                             "/usr/zepa/etc/private/smbpasswd.undo"};
	for (const char *path : paths) {
		for (bool fifo : {false, true}) {
			const std::string what = std::string(path) + (fifo ? " fifo" : " link");
			Lay();
			unlink("/etc/target");
			if (fifo)
				ASSERT_EQ(mkfifo(path, 0666), 0) << what;
			else
				ASSERT_EQ(symlink("/etc/target", path), 0) << what;
			const auto before = Snapshot();
			User carol("carol");
			EXPECT_EQ(ZEPAUserSet(nullptr, &carol.u), -1) << what;
			EXPECT_EQ(Snapshot(), before) << what;
			EXPECT_FALSE(Exists("/etc/target")) << what;
			struct stat st;
			ASSERT_EQ(lstat(path, &st), 0) << what;
			EXPECT_TRUE(fifo ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode)) << what;
			EXPECT_TRUE(HasUser("bob")) << what;
			EXPECT_FALSE(HasUser("carol")) << what;
			unlink(path);
		}
	}
}

// A FIFO or a link where a file of the set stands is no file a writer replaces: a change
// beside it keeps no copy of it, so none is left behind to fail every later change, and it
// stays as it is.
TEST(FileTxn, NoCopyOfWhatIsNoRegularFile)
{
	testkit::NoHang guard(60);
	for (const char *path : {"/usr/zepa/etc/ftpchroot.conf", "/etc/rsyncd.conf", "/usr/zepa/etc/afpd.conf"}) {
		for (bool fifo : {false, true}) {
			const std::string what = std::string(path) + (fifo ? " fifo" : " link");
			Lay();
			unlink(path);
			if (fifo)
				ASSERT_EQ(mkfifo(path, 0666), 0) << what;
			else
				ASSERT_EQ(symlink("/etc/target", path), 0) << what;
			User carol("carol");
			MOLBErrorSet(0);
			// made, or refused with a code (a user change reads the FTP list), never hung
			const int rc = ZEPAUserSet(nullptr, &carol.u);
			EXPECT_TRUE(rc == 0 || MOLBErrorGet() != 0) << what;
			EXPECT_EQ(rc == 0, HasUser("carol")) << what;
			ExpectNothingLeft(what);
			struct stat st;
			ASSERT_EQ(lstat(path, &st), 0) << what;
			EXPECT_TRUE(fifo ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode)) << what;
			unlink(path);
		}
	}
}

// A writer killed at each of its renames in turn: whenever the account files are neither
// the old ones nor the new ones, the record stands; the next read leaves the old accounts or the new ones, whole, with
// no record and no copy behind.
TEST(FileTxn, WriterKilledAtEachRenameLeavesOldOrNew)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the writer";
#endif
	for (const char *op : {"user", "create", "group"}) {
		Lay();
		const auto old = Shape();
		ASSERT_EQ(TracedWriter(op, {}), 0) << op;
		const auto whole = Shape();
		ASSERT_NE(whole, old) << op;
		int k = 1;
		for (;; k++) {
			ASSERT_LT(k, 100) << op;
			Lay();
			int rc = TracedWriter(op, {"-e", "trace=rename,renameat,renameat2", "-e",
			                           "inject=rename,renameat,renameat2:signal=KILL:when=" +
			                               std::to_string(k)});
			const std::string what = std::string(op) + " killed at rename " + std::to_string(k);
			const auto left = Shape();
			if (left != old && left != whole) {
				EXPECT_TRUE(Exists(kRecord)) << what;
			}
			ASSERT_TRUE(HasUser("admin")) << what;
			const auto now = Shape();
			EXPECT_TRUE(now == old || now == whole) << what;
			// the indexes, rebuilt or kept, agree with the files
			if (strcmp(op, "group") == 0) {
				ZEPAGROUP *g = nullptr;
				EXPECT_EQ(ZEPAGroupGet("crew", &g) == 0, now == whole) << what;
				ZEPAGroupFree(g);
			} else {
				EXPECT_EQ(HasUser(strcmp(op, "user") == 0 ? "robert" : "carol"), now == whole) << what;
			}
			ExpectNothingLeft(what);
			if (rc == 0)
				break;
		}
		EXPECT_GT(k, 3) << op;
	}
}

// Under the exclusive account locks every part is one change, committed as the locks go. A
// part that fails after it replaced a file spoils it: the locks' release puts back what
// every part did. One that replaced nothing leaves the others' work made.
TEST(FileTxn, PartFailingUnderTheLocksSpoilsTheirChange)
{
	for (bool replaced : {true, false}) {
		SCOPED_TRACE(replaced ? "a file replaced" : "nothing replaced");
		Lay();
		const auto before = Snapshot();
		ASSERT_EQ(0, MOLBFileLock(MOLB_LOCK_ACCOUNTS | MOLB_LOCK_EX, 5));
		testkit::CStrings members({"bob"});
		ZEPAGROUP team{};
		team.szName = const_cast<char *>("team");
		team.gid = -1;
		team.ppszMember = members.get();
		ASSERT_EQ(0, ZEPAGroupSet(nullptr, &team)) << std::hex << MOLBErrorGet();
		{
			zepa_accounts::AccountChange failing;
			ASSERT_EQ(0, failing.Begin());
			if (replaced) {
				WriteFile("/etc/passwd.new", "root:x:0:0:root:/root:/bin/sh\n");
				ASSERT_EQ(0, rename("/etc/passwd.new", "/etc/passwd"));
			}
			EXPECT_TRUE(Exists(kRecord));
		} // no commit
		EXPECT_TRUE(Exists(kRecord)) << "the locks are still held";
		MOLBFileUnlock(MOLB_LOCK_ACCOUNTS);
		ExpectNothingLeft("after the release");
		if (replaced) {
			EXPECT_EQ(before, Snapshot());
		} else {
			EXPECT_NE(std::string::npos, ReadFile("/etc/group").value_or("").find("\nteam:x:"));
			EXPECT_EQ(kPasswd, ReadFile("/etc/passwd").value_or(""));
		}
		EXPECT_TRUE(HasUser("bob"));
	}
}

namespace {

// The record a half rename of bob leaves, cut to length bytes (a record longer than the
// one written ends with as much of the mark as fits).
void CutRecord(const std::string &text, size_t length)
{
	WriteFile(kRecord, text.substr(0, length), 0600);
}

bool AnyIndex()
{
	for (const std::string &name : testkit::ListDir("/tmp"))
		if (name.rfind(".db.", 0) == 0)
			return true;
	return false;
}

} // namespace

// A record cut anywhere, in its head, in a line of a file or in its mark, is a change not
// committed: the next read puts the old files back and leaves nothing; only the whole mark
// "commit\n" keeps the change.
TEST(FileTxn, RecordCutAnywhereIsRolledBack)
{
	// the files a user change carries on to stand too: their lines are cut as well
	const auto lay = [] {
		Lay();
		WriteFile("/etc/rsyncd.conf", "[NetBackup]\n\tauth users = admin\n", 0644);
		WriteFile("/etc/rsyncd.secrets", "admin:secret\n", 0600);
		WriteFile("/usr/zepa/etc/afpd.conf", "- -tcp -uamlist uams_dhx.so\n", 0644);
	};
	lay();
	const auto before = Snapshot();
	ASSERT_EQ(InChild(HalfRename), 0);
	const auto half = Shape();
	const std::string record = ReadFile(kRecord).value_or("");
	ASSERT_EQ(record.rfind("file change 1\nkept /etc/passwd\n", 0), 0u) << record;
	for (const char *line : {"kept /etc/rsyncd.conf\n", "kept /etc/rsyncd.secrets\n",
	                         "kept /usr/zepa/etc/afpd.conf\n"})
		ASSERT_NE(record.find(line), std::string::npos) << record;
	ASSERT_EQ(record.back(), '\n');
	const std::string marked = record + "commit\n";
	for (size_t length = 0; length <= marked.size(); length++) {
		const std::string cut = marked.substr(0, length);
		SCOPED_TRACE("record cut to [" + cut + "]");
		lay();
		ASSERT_EQ(InChild(HalfRename), 0);
		CutRecord(marked, length);
		const bool committed = length == marked.size();
		EXPECT_EQ(HasUser("robert"), committed) << std::hex << MOLBErrorGet();
		EXPECT_EQ(HasUser("bob"), !committed);
		if (committed)
			EXPECT_EQ(Shape(), half);
		else
			EXPECT_EQ(Snapshot(), before);
		ExpectNothingLeft("after the read");
	}
}

// A roll-back that cannot put a file back (a read-only /etc, a failing disk) keeps the
// record and fails every read with the code of the failure; no index is built from the
// half-changed files meanwhile. Once the files can be written again, the next read
// finishes the roll-back. Each failure is tried on every put-back and on the first only.
TEST(FileTxn, RollBackThatCannotPutAFileBackKeepsTheRecord)
{
	struct Case {
		int err;
		int32_t code;
		int count; // put-backs failing from the first on; < 0 all
	} cases[] = {{EROFS, MOLB_ERR_READ_ONLY, -1}, {EROFS, MOLB_ERR_READ_ONLY, 1},
	             {EIO, MOLB_ERR_IO, -1},          {EIO, MOLB_ERR_IO, 1}};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << "errno " << c.err << " count " << c.count);
		Lay();
		const auto before = Snapshot();
		ASSERT_EQ(InChild(HalfRename), 0);
		const auto half = Snapshot();
		testkit::Shell("rm -f /tmp/.db.*");
		MOLBFaultSimSet(MOLB_FAULT_UNDO, 1, c.err, c.count);
		ZEPAUSER *u = nullptr;
		EXPECT_EQ(ZEPAUserGet("bob", &u), -1);
		EXPECT_EQ(MOLBErrorGet(), c.code);
		EXPECT_TRUE(Exists(kRecord));
		if (c.count < 0) {
			EXPECT_EQ(ZEPAUserGet("robert", &u), -1);
			EXPECT_EQ(MOLBErrorGet(), c.code);
			EXPECT_EQ(ZEPAUserDBOpen(), nullptr);
			EXPECT_EQ(MOLBErrorGet(), c.code);
			ZEPAGROUP *g = nullptr;
			EXPECT_EQ(ZEPAGroupGet("staff", &g), -1);
			EXPECT_EQ(MOLBErrorGet(), c.code);
			EXPECT_EQ(Snapshot(), half);
			EXPECT_TRUE(Exists(kRecord));
		}
		EXPECT_FALSE(AnyIndex()) << "an index built while the record stands";
		MOLBFaultSimReset();
		EXPECT_TRUE(HasUser("bob")) << std::hex << MOLBErrorGet();
		EXPECT_FALSE(HasUser("robert"));
		EXPECT_EQ(Snapshot(), before);
		ExpectNothingLeft("once the files could be written");
	}
}

// The temporaries a change cut off left beside the account files (the password hashes
// among them) go with its roll-back; a link is never followed or removed, and a file of
// another user or one of another name stays.
TEST(FileTxn, RollBackRemovesTheTemporariesOfTheChange)
{
	Lay();
	const auto before = Snapshot();
	WriteFile("/etc/target", "root's own\n", 0600);
	const char *const kept[] = {"/etc/passwd.backup", "/etc/shadow.tmp.old", "/etc/group_desc.tmp",
	                            "/usr/zepa/etc/smb.conf.tmp"};
	WriteFile(kept[0], "bob:x:1030:100::/:/bin/sh\n", 0644);
	WriteFile(kept[1], "bob:*:1:0:99999:7:::\n", 0600);
	ASSERT_EQ(symlink("/etc/target", kept[2]), 0);
	WriteFile(kept[3], "[global]\n", 0644);
	ASSERT_EQ(chown(kept[3], 1234, 1234), 0);
	const char *const left[] = {"/etc/passwd.tmp",
	                            "/etc/shadow.tmp",
	                            "/etc/zepauser.conf.tmp",
	                            "/usr/zepa/etc/private/smbpasswd.tmp",
	                            "/etc/group_tmp",
	                            "/usr/zepa/etc/afpd.conf.tmp",
	                            "/etc/rsyncd.secrets.tmp",
	                            "/usr/zepa/etc/ftpchroot.conf.Ab12Cd",
	                            "/etc/rsyncd.secrets.Zx9Yw8",
	                            "/etc/shadow.Q1w2E3"};
	ASSERT_EQ(InChild([&] {
		          zepa_accounts::AccountChange change;
		          if (change.Begin() != 0)
			          _exit(1);
		          for (const char *path : left)
			          WriteFile(path, "bob:$1$bbbbbbbb$K1mHgqVAz1Z/YsHgZkEk00:19000:0:99999:7:::\n", 0600);
		          _exit(0);
	          }),
	          0);
	EXPECT_TRUE(HasUser("bob"));
	for (const char *path : left)
		EXPECT_FALSE(Exists(path)) << path;
	for (const char *path : kept) {
		struct stat st;
		EXPECT_EQ(lstat(path, &st), 0) << path;
	}
	EXPECT_EQ(ReadFile("/etc/target").value_or(""), "root's own\n");
	EXPECT_EQ(Snapshot(), before);
	ExpectNothingLeft("after the read");
	for (const char *path : kept)
		unlink(path);
}

// The rsync server's own change of its accounts, made while the record of a user change
// cut off in its rsync step stands, is no older state for a later roll-back to put back:
// it finishes the cut-off change first.
TEST(FileTxn, RsyncChangeBesideARecordStays)
{
	Lay();
	WriteFile("/etc/rsyncd.conf", "auth users = root\nsecrets file = /etc/rsyncd.secrets\n");
	WriteFile("/etc/rsyncd.secrets", "root:S0\n", 0640);
	ASSERT_EQ(InChild([] {
		          zepa_accounts::AccountChange change;
		          if (change.Begin() != 0)
			          _exit(1);
		          WriteFile("/etc/rsyncd.secrets.new", "root:half\n", 0640);
		          if (rename("/etc/rsyncd.secrets.new", "/etc/rsyncd.secrets") != 0)
			          _exit(2);
		          _exit(0);
	          }),
	          0);
	ASSERT_TRUE(Exists(kRecord));
	ASSERT_EQ(ZEPANetBackupSetServerPasswd(nullptr, "rsync", "S1", 1), 0);
	EXPECT_TRUE(HasUser("bob"));
	EXPECT_EQ(ReadFile("/etc/rsyncd.secrets").value_or(""), "root:S0\nrsync:S1\n");
	EXPECT_EQ(ReadFile("/etc/rsyncd.conf").value_or(""),
	          "auth users = root,rsync\nsecrets file = /etc/rsyncd.secrets\n");
	ExpectNothingLeft("after the rsync change");
}
