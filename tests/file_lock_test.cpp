#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <syslog.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_flock.h"
#include "molb_conf.h"
#include "molb_error.h"
#include "molb_file.h"
#include "testkit.h"

namespace {

// The lock table: every row's bit and file, in the order in which a set is taken.
const struct {
	int32_t bit;
	const char *name;
} kRows[] = {
	{0x800, "lock_zepainfo"}, {0x10, "lock_pw"},          {0x20, "lock_gr"},
	{0x80, "lock_rc"},        {0x100, "lock_host"},       {0x40, "lock_smb"},
	{0x200, "lock_exports"},  {0x400, "lock_nw"},         {0x1000, "lock_apple"},
	{0x2000, "lock_snmp"},    {0x4000, "lock_win"},       {0x8000, "lock_tapebkp"},
	{0x10000, "lock_connect"}, {0x20000, "lock_usbidmap"}, {0x40000, "lock_duseruid"},
	{0x80000, "lock_dusergid"}, {0x100000, "lock_fstab"}, {0x200000, "lock_hotswap"},
	{0x400000, "lock_rsync"},
};

// The lock files as the directory lists them.
std::vector<std::string> LockFileNames()
{
	std::vector<std::string> names;
	for (const auto &row : kRows)
		names.push_back(row.name);
	std::sort(names.begin(), names.end());
	return names;
}

// Whether another process could take the lock file now (flock(1), non-blocking).
bool PeerCanLock(const std::string &name, bool exclusive)
{
	std::string cmd = std::string("flock -n ") + (exclusive ? "-x " : "-s ") + "/tmp/lock/" +
	                  name + " true";
	return testkit::Shell(cmd) == 0;
}

// The lock files this process has open, as a shell started with system() sees them
// in its parent.
std::string OpenLockFiles(pid_t pid)
{
	std::string cmd = "for f in /proc/" + std::to_string(pid) +
	                  "/fd/*; do readlink $f; done | grep /tmp/lock/ > /tmp/fds; true";
	EXPECT_EQ(testkit::Shell(cmd), 0);
	return testkit::ReadFile("/tmp/fds").value_or("?");
}

// Counts the opens of lock files, one per attempt that reaches the file.
class OpenCounter {
public:
	explicit OpenCounter(const std::vector<std::string> &names)
	{
		fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
		for (const std::string &name : names)
			wds_.push_back(inotify_add_watch(fd_, ("/tmp/lock/" + name).c_str(), IN_OPEN));
	}
	~OpenCounter() { close(fd_); }
	// Opens per watched name since the last call, in the order given.
	std::vector<int> Take()
	{
		std::vector<int> counts(wds_.size());
		for (size_t i : TakeOrder())
			counts[i]++;
		return counts;
	}
	// The watched names opened since the last call, as indexes in the order of the opens.
	std::vector<size_t> TakeOrder()
	{
		std::vector<size_t> order;
		alignas(inotify_event) char buf[4096];
		ssize_t n;
		while ((n = read(fd_, buf, sizeof buf)) > 0) {
			for (char *p = buf; p < buf + n;) {
				auto *e = reinterpret_cast<inotify_event *>(p);
				for (size_t i = 0; i < wds_.size(); i++) {
					if (e->wd == wds_[i])
						order.push_back(i);
				}
				p += sizeof(inotify_event) + e->len;
			}
		}
		return order;
	}
private:
	int fd_;
	std::vector<int> wds_;
};


double SecondsOf(auto &&call)
{
	auto start = std::chrono::steady_clock::now();
	call();
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(FileLock, FirstLockCreatesTheDirectoryAndEveryLockFile)
{
	ASSERT_FALSE(testkit::Exists("/tmp/lock"));
	umask(077);
	ASSERT_EQ(MOLBFileLock(0x805, 0), 0);
	struct stat st;
	ASSERT_EQ(stat("/tmp/lock", &st), 0);
	EXPECT_TRUE(S_ISDIR(st.st_mode));
	EXPECT_EQ(st.st_mode & 07777, 0755u);
	const std::vector<std::string> names = LockFileNames();
	EXPECT_EQ(testkit::ListDir("/tmp/lock"), names);
	for (const std::string &name : names) {
		ASSERT_EQ(stat(("/tmp/lock/" + name).c_str(), &st), 0) << name;
		EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
		EXPECT_EQ(st.st_size, 0) << name;
	}
	EXPECT_EQ(MOLBFileUnlock(0x800), 0);
}

// Peers of other builds lock the same files by the same bits: each bit takes its own
// file and no other.
TEST(FileLock, EachBitTakesItsOwnFile)
{
	for (const auto &row : kRows) {
		ASSERT_EQ(MOLBFileLock(row.bit | 6, 0), 0) << row.name;
		EXPECT_EQ(OpenLockFiles(getpid()), std::string("/tmp/lock/") + row.name + "\n");
		EXPECT_FALSE(PeerCanLock(row.name, false)) << row.name;
		EXPECT_EQ(MOLBFileUnlock(row.bit), 0) << row.name;
	}
	EXPECT_EQ(OpenLockFiles(getpid()), "");
}

// Every process takes a set in the same order, so two of them never wait for each other.
TEST(FileLock, RowsAreTakenInTableOrder)
{
	ASSERT_EQ(MOLBFileLockCheckDir(), 0);
	std::vector<std::string> names;
	int32_t all = 0;
	for (const auto &row : kRows) {
		names.push_back(row.name);
		all |= row.bit;
	}
	// watched in reverse, so that the order of the watches cannot pass for the order
	std::vector<std::string> watched(names.rbegin(), names.rend());
	OpenCounter opens(watched);
	ASSERT_EQ(MOLBFileLock(all | 6, 0), 0);
	std::vector<std::string> order;
	for (size_t i : opens.TakeOrder())
		order.push_back(watched[i]);
	EXPECT_EQ(order, names);
	EXPECT_EQ(MOLBFileUnlock(all), 0);
	EXPECT_EQ(OpenLockFiles(getpid()), "");
}

TEST(FileLock, MissingLockFileIsMadeAgain)
{
	ASSERT_EQ(MOLBFileLockCheckDir(), 0);
	ASSERT_EQ(unlink("/tmp/lock/lock_smb"), 0);
	ASSERT_EQ(MOLBFileLock(0x46, 0), 0);
	EXPECT_TRUE(testkit::Exists("/tmp/lock/lock_smb"));
	EXPECT_FALSE(PeerCanLock("lock_smb", false));
	EXPECT_EQ(MOLBFileUnlock(0x40), 0);
}

TEST(FileLock, LockDirectoryThatCannotBeMade)
{
	testkit::WriteFile("/tmp/lock", "");
	EXPECT_EQ(MOLBFileLock(0x806, 5), -1);
	EXPECT_EQ(MOLBErrorGet(), 0x0C00);
	EXPECT_EQ(MOLBFileLockCheckDir(), -1);
	EXPECT_EQ(MOLBErrorGet(), 0x0C00);
}

TEST(FileLock, LockFilePathThatIsADirectory)
{
	testkit::MakeDirs("/tmp/lock/lock_gr");
	EXPECT_EQ(MOLBFileLock(0x16, 0), -1);
	EXPECT_EQ(MOLBErrorGet(), 0x0900);
	// rows before it were made, rows after it not checked
	EXPECT_TRUE(testkit::Exists("/tmp/lock/lock_pw"));
	EXPECT_FALSE(testkit::Exists("/tmp/lock/lock_rc"));
	EXPECT_EQ(OpenLockFiles(getpid()), "");
}

TEST(FileLock, OnlySharedAndExclusiveAreAccepted)
{
	for (int32_t op : {0, 1, 2, 4, 7, 8, 0xC, 0xF}) {
		MOLBErrorSet(0);
		EXPECT_EQ(MOLBFileLock(0x800 | op, 0), -1) << op;
		EXPECT_EQ(MOLBErrorGet(), 0x0D00) << op;
	}
	EXPECT_FALSE(testkit::Exists("/tmp/lock")); // refused before anything was done
}

TEST(FileLock, LocksNestWithinTheProcess)
{
	ASSERT_EQ(MOLBFileLock(0x806, 5), 0);
	ASSERT_EQ(MOLBFileLock(0x806, 5), 0);
	EXPECT_FALSE(PeerCanLock("lock_zepainfo", false));
	EXPECT_EQ(MOLBFileUnlock(0x806), 0); // low bits ignored
	EXPECT_FALSE(PeerCanLock("lock_zepainfo", false));
	EXPECT_EQ(MOLBFileUnlock(0x800), 0);
	EXPECT_TRUE(PeerCanLock("lock_zepainfo", true));
	EXPECT_EQ(OpenLockFiles(getpid()), "");
	EXPECT_EQ(MOLBFileUnlock(0x800), 0); // nothing held: skipped
}

TEST(FileLock, SharedHoldIsNotMadeExclusive)
{
	ASSERT_EQ(MOLBFileLock(0x15, 5), 0);
	double seconds = SecondsOf([] {
		EXPECT_EQ(MOLBFileLock(0x16, 5), -1);
	});
	EXPECT_EQ(MOLBErrorGet(), 0x0400);
	EXPECT_LT(seconds, 1.0); // refused at once, not after 5 s of retries
	// the first hold is intact: still shared, count 1
	EXPECT_TRUE(PeerCanLock("lock_pw", false));
	EXPECT_FALSE(PeerCanLock("lock_pw", true));
	EXPECT_EQ(MOLBFileUnlock(0x10), 0);
	EXPECT_TRUE(PeerCanLock("lock_pw", true));
}

TEST(FileLock, RefusedUpgradeReleasesRowsTakenBeforeIt)
{
	ASSERT_EQ(MOLBFileLock(0x25, 0), 0); // gr shared
	EXPECT_EQ(MOLBFileLock(0x836, 0), -1); // zepainfo and pw are taken first, then gr refuses
	EXPECT_EQ(MOLBErrorGet(), 0x0400);
	EXPECT_TRUE(PeerCanLock("lock_zepainfo", true));
	EXPECT_TRUE(PeerCanLock("lock_pw", true));
	EXPECT_FALSE(PeerCanLock("lock_gr", true));
	EXPECT_EQ(OpenLockFiles(getpid()), "/tmp/lock/lock_gr\n");
	EXPECT_EQ(MOLBFileUnlock(0x20), 0);
	EXPECT_EQ(OpenLockFiles(getpid()), "");
}

TEST(FileLock, ExclusiveHoldSatisfiesShared)
{
	ASSERT_EQ(MOLBFileLock(0x16, 5), 0);
	ASSERT_EQ(MOLBFileLock(0x15, 5), 0);
	EXPECT_EQ(MOLBFileUnlock(0x10), 0);
	EXPECT_FALSE(PeerCanLock("lock_pw", false)); // still held exclusive
	EXPECT_EQ(MOLBFileUnlock(0x10), 0);
	EXPECT_TRUE(PeerCanLock("lock_pw", true));
}

// Processes whose first locks come at once, before any made the lock folder, all get
// theirs: the folder another made meanwhile is as good as their own.
TEST(FileLock, FirstLocksOfProcessesAtOnce)
{
	for (int round = 0; round < 30; round++) {
		SCOPED_TRACE(round);
		ASSERT_EQ(testkit::Shell("rm -rf /tmp/lock"), 0);
		int go[2];
		ASSERT_EQ(pipe(go), 0);
		std::vector<pid_t> pids;
		for (int child = 0; child < 4; child++) {
			pid_t pid = fork();
			if (pid == 0) {
				close(go[1]);
				char c;
				while (read(go[0], &c, 1) > 0) {
				}
				_exit(MOLBFileLock(MOLB_LOCK_PW | MOLB_LOCK_SH, 1) == 0 ? 0 : 1);
			}
			pids.push_back(pid);
		}
		close(go[0]);
		close(go[1]);
		for (pid_t pid : pids) {
			int status = 0;
			ASSERT_EQ(waitpid(pid, &status, 0), pid);
			EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
		}
	}
}

TEST(FileLock, SharedLocksOfTwoProcessesMeet)
{
	ASSERT_EQ(MOLBFileLockCheckDir(), 0);
	testkit::HeldLock peer("/tmp/lock/lock_smb", false);
	EXPECT_EQ(MOLBFileLock(0x45, 0), 0);
	EXPECT_EQ(MOLBFileUnlock(0x40), 0);
	EXPECT_EQ(MOLBFileLock(0x46, 0), -1);
	EXPECT_EQ(MOLBErrorGet(), 0x0400);
}

// A set is taken all or none: pw is taken on each attempt and given back when gr,
// held by another process, refuses.
TEST(FileLock, SetHeldElsewhereTimesOutHoldingNothing)
{
	ASSERT_EQ(MOLBFileLockCheckDir(), 0);
	testkit::HeldLock peer("/tmp/lock/lock_gr", true);
	OpenCounter opens({"lock_pw", "lock_gr"});
	double seconds = SecondsOf([] {
		EXPECT_EQ(MOLBFileLock(0x35, 1), -1);
	});
	EXPECT_EQ(MOLBErrorGet(), 0x0400);
	// 21 attempts with 50 ms between them
	EXPECT_EQ(opens.Take(), (std::vector<int>{21, 21}));
	EXPECT_GE(seconds, 1.0);
	EXPECT_LT(seconds, 2.0);
	EXPECT_TRUE(PeerCanLock("lock_pw", true));
	EXPECT_EQ(OpenLockFiles(getpid()), "");
}

TEST(FileLock, TimeOutsOfZeroAndNegativeSeconds)
{
	ASSERT_EQ(MOLBFileLockCheckDir(), 0);
	testkit::HeldLock peer("/tmp/lock/lock_pw", true);
	OpenCounter opens({"lock_pw", "lock_gr"});
	struct Case {
		int32_t seconds;
		std::vector<int> opens;
	};
	// the walk stops at the refusing row: gr is never opened
	for (const Case &c : {Case{0, {1, 0}}, Case{-1, {0, 0}}}) {
		MOLBErrorSet(0);
		double took = SecondsOf([&] {
			EXPECT_EQ(MOLBFileLock(0x35, c.seconds), -1);
		});
		EXPECT_EQ(MOLBErrorGet(), 0x0400);
		EXPECT_EQ(opens.Take(), c.opens) << c.seconds;
		EXPECT_LT(took, 0.05) << c.seconds; // no 50 ms sleep
	}
	EXPECT_TRUE(PeerCanLock("lock_gr", true));
}

TEST(FileLock, BitsWithoutARowAreNeverTaken)
{
	EXPECT_EQ(MOLBFileLock(0x800000 | 0x806, 0), -1);
	EXPECT_EQ(MOLBErrorGet(), 0x0400);
	EXPECT_TRUE(PeerCanLock("lock_zepainfo", true));
}

TEST(FileLock, ProgramsStartedBySystemInheritNoLock)
{
	ASSERT_EQ(MOLBFileLock(0x76, 5), 0);
	ASSERT_EQ(MOLBFileLock(0x805, 5), 0);
	// the shell lists its own descriptors: none may be a lock file
	ASSERT_EQ(testkit::Shell("for f in /proc/$$/fd/*; do readlink $f; done > /tmp/fds; true"), 0);
	std::string fds = testkit::ReadFile("/tmp/fds").value_or("");
	EXPECT_NE(fds, "");
	EXPECT_EQ(fds.find("/tmp/lock/"), std::string::npos) << fds;
	EXPECT_EQ(MOLBFileUnlock(0x876), 0);
}

TEST(FileLock, CloseAllLeavesTheLocksWithTheParent)
{
	ASSERT_EQ(MOLBFileLock(0x806, 5), 0);
	ASSERT_EQ(MOLBFileLock(0x806, 5), 0);
	pid_t child = fork();
	if (child == 0) {
		int rc = MOLBFileLockCloseAll();
		// the child's table is empty now: its unlock is a no-op
		MOLBFileUnlock(0x800);
		_exit(rc == 0 ? 0 : 1);
	}
	int status = 0;
	ASSERT_EQ(waitpid(child, &status, 0), child);
	EXPECT_EQ(status, 0);
	EXPECT_FALSE(PeerCanLock("lock_zepainfo", false));
	EXPECT_EQ(MOLBFileUnlock(0x800), 0);
	EXPECT_FALSE(PeerCanLock("lock_zepainfo", false));
	EXPECT_EQ(MOLBFileUnlock(0x800), 0);
	EXPECT_TRUE(PeerCanLock("lock_zepainfo", true));

	ASSERT_EQ(MOLBFileLock(0x16, 0), 0);
	EXPECT_EQ(MOLBFileLockCloseAll(), 0); // in the holder itself it drops the lock
	EXPECT_TRUE(PeerCanLock("lock_pw", true));
	EXPECT_EQ(OpenLockFiles(getpid()), "");
}

TEST(ZepaInfoSet, SetsTheKeyUnderTheLockAndReleasesIt)
{
	testkit::WriteFile("/etc/zepainfo.conf", "model=\"x\"\ncodepage=\"enu\"\n", 0640);
	EXPECT_EQ(ZEPAINFOSetKeyValue("codepage", "fre"), 0);
	EXPECT_EQ(ZEPAINFOSetKeyValue("new", "a b"), 0);
	EXPECT_EQ(testkit::ReadFile("/etc/zepainfo.conf"),
	          "model=\"x\"\ncodepage=\"fre\"\nnew=\"a b\"\n");
	EXPECT_TRUE(PeerCanLock("lock_zepainfo", true));
	EXPECT_EQ(OpenLockFiles(getpid()), "");

	// inside the caller's own hold the lock nests, and the hold survives
	ASSERT_EQ(MOLBFileLock(0x806, 0), 0);
	EXPECT_EQ(ZEPAINFOSetKeyValue("model", "y"), 0);
	EXPECT_FALSE(PeerCanLock("lock_zepainfo", false));
	EXPECT_EQ(MOLBFileUnlock(0x800), 0);
	EXPECT_TRUE(PeerCanLock("lock_zepainfo", true));
}

TEST(ZepaInfoSet, FailuresLeaveNoLockBehind)
{
	EXPECT_EQ(ZEPAINFOSetKeyValue(nullptr, "v"), -1);
	EXPECT_EQ(MOLBErrorGet(), 0x0D00);
	EXPECT_EQ(ZEPAINFOSetKeyValue("k", nullptr), -1);
	EXPECT_EQ(MOLBErrorGet(), 0x0D00);
	// the set's own code stands
	testkit::MakeDirs("/etc/zepainfo.conf");
	EXPECT_EQ(ZEPAINFOSetKeyValue("k", "v"), -1);
	EXPECT_EQ(MOLBErrorGet(), 0x0900);
	EXPECT_TRUE(PeerCanLock("lock_zepainfo", true));
	EXPECT_EQ(OpenLockFiles(getpid()), "");
}

TEST(ZepaInfoSet, LockHeldElsewhereTimesOutAfterFiveSeconds)
{
	const std::string before = "codepage=\"enu\"\n";
	testkit::WriteFile("/etc/zepainfo.conf", before);
	ASSERT_EQ(MOLBFileLockCheckDir(), 0);
	testkit::HeldLock peer("/tmp/lock/lock_zepainfo", false); // a reader holds it
	double seconds = SecondsOf([] {
		EXPECT_EQ(ZEPAINFOSetKeyValue("codepage", "fre"), -1);
	});
	EXPECT_EQ(MOLBErrorGet(), 0x0400);
	EXPECT_GE(seconds, 5.0);
	EXPECT_LT(seconds, 7.0);
	EXPECT_EQ(testkit::ReadFile("/etc/zepainfo.conf"), before);
	for (const std::string &name : testkit::ListDir("/etc"))
		EXPECT_EQ(name.find("zepainfo.conf."), std::string::npos) << name; // no temporary
}

// The lock directory check's error lines that end with tail.
int CheckDirLines(testkit::Syslog &log, const std::string &tail)
{
	int lines = 0;
	for (const auto &line : log.Lines())
		lines += (line.priority & 7) == LOG_ERR &&
		         testkit::IsSourceMessage(line.message, "file_lock_check_dir:", tail);
	return lines;
}

std::string Octal(mode_t mode)
{
	char sz[16];
	snprintf(sz, sizeof sz, "0%o", (unsigned)mode);
	return sz;
}

// /tmp is shared with every user: a lock directory that one of them made first, or can
// change, is refused with its own code and a syslog line before anything is made in it,
// so a link planted in it as a lock file never makes root create the file it names.
TEST(FileLock, LockDirectoryNotRootsAloneIsRefused)
{
	struct Case {
		const char *what;
		uid_t owner;
		mode_t mode;
		bool viaLink; // /tmp/lock a user's symlink to a directory of root's
	} cases[] = {
		{"a user's, open to all", 1000, 0777, false},
		{"a user's", 1000, 0755, false},
		{"root's, open to all", 0, 0777, false},
		{"root's, open to the group", 0, 0775, false},
		{"root's, sticky and open to all", 0, 01777, false},
		{"a link to root's", 0, 0755, true},
	};
	testkit::NoHang guard(30);
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		testkit::Shell("chown -hR 0:0 /tmp/lock /etc/lockdir 2>/dev/null; "
		               "rm -rf /tmp/lock /etc/lockdir /etc/pwned");
		const std::string dir = c.viaLink ? "/etc/lockdir" : "/tmp/lock";
		ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
		ASSERT_EQ(symlink("/etc/pwned", (dir + "/lock_pw").c_str()), 0);
		ASSERT_EQ(lchown((dir + "/lock_pw").c_str(), 1000, 1000), 0);
		ASSERT_EQ(mkfifo((dir + "/lock_zepainfo").c_str(), 0666), 0);
		ASSERT_EQ(chown((dir + "/lock_zepainfo").c_str(), 1000, 1000), 0);
		ASSERT_EQ(chown(dir.c_str(), c.owner, c.owner), 0);
		ASSERT_EQ(chmod(dir.c_str(), c.mode), 0);
		if (c.viaLink) {
			ASSERT_EQ(symlink("/etc/lockdir", "/tmp/lock"), 0);
			ASSERT_EQ(lchown("/tmp/lock", 1000, 1000), 0);
		}

		testkit::Syslog log;
		MOLBErrorSet(0);
		EXPECT_EQ(MOLBFileLock(0x16, 5), -1);
		EXPECT_EQ(MOLBErrorGet(), 0x0C00);
		MOLBErrorSet(0);
		EXPECT_EQ(MOLBFileLock(0x806, 5), -1);
		EXPECT_EQ(MOLBErrorGet(), 0x0C00);
		EXPECT_EQ(MOLBFileLockCheckDir(), -1);
		EXPECT_EQ(ZEPAINFOSetKeyValue("k", "v"), -1);
		EXPECT_FALSE(testkit::Exists("/etc/pwned"));
		EXPECT_FALSE(testkit::Exists("/etc/zepainfo.conf"));
		EXPECT_EQ(testkit::ListDir(dir), (std::vector<std::string>{"lock_pw", "lock_zepainfo"}));
		EXPECT_EQ(CheckDirLines(log, " /tmp/lock is not a directory of root's alone (uid=" +
		                                 (c.viaLink ? "1000, mode=0777)"
		                                            : std::to_string(c.owner) + ", mode=" +
		                                                  Octal(c.mode) + ")")),
		          4);
		EXPECT_EQ(OpenLockFiles(getpid()), "");
	}
}

// In root's own directory a lock file that is not a plain file (a link, a FIFO: left by
// a bug or a restore) is refused at once: no call waits on a FIFO, no link is followed.
TEST(FileLock, LockFileThatIsALinkOrFifoIsRefusedAtOnce)
{
	struct Case {
		const char *name;
		int32_t lock;
		const char *plant;
	} cases[] = {
		{"lock_zepainfo", 0x806, "fifo"},
		{"lock_pw", 0x16, "dangling link"},
		{"lock_gr", 0x35, "link to a file"},
	};
	testkit::NoHang guard(30);
	for (const Case &c : cases) {
		SCOPED_TRACE(c.plant);
		testkit::Shell("rm -rf /tmp/lock /etc/pwned");
		testkit::WriteFile("/etc/kept", "kept\n", 0600);
		ASSERT_EQ(MOLBFileLockCheckDir(), 0);
		const std::string path = std::string("/tmp/lock/") + c.name;
		ASSERT_EQ(unlink(path.c_str()), 0);
		if (std::string(c.plant) == "fifo")
			ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
		else
			ASSERT_EQ(symlink(std::string(c.plant) == "dangling link" ? "/etc/pwned" : "/etc/kept",
			                  path.c_str()), 0);
		testkit::Syslog log;
		MOLBErrorSet(0);
		double seconds = SecondsOf([&] { EXPECT_EQ(MOLBFileLock(c.lock, 5), -1); });
		EXPECT_EQ(MOLBErrorGet(), 0x0900);
		EXPECT_LT(seconds, 1.0);
		EXPECT_FALSE(testkit::Exists("/etc/pwned"));
		EXPECT_EQ(testkit::ReadFile("/etc/kept"), "kept\n");
		EXPECT_EQ(CheckDirLines(log, " " + path + " is not a lock file"), 1);
		EXPECT_EQ(OpenLockFiles(getpid()), "");
	}
}

} // namespace

// The flock of a data file as it is now, which the crontab, backup-set and event-log
// writers share.
namespace {

const char kData[] = "/tmp/data";

// Whether another open of path conflicts with a lock held on it (by this process too).
bool LockedElsewhere(const char *path)
{
	int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
	if (fd < 0)
		return false;
	bool busy = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
	close(fd);
	return busy;
}

// Whether pid has path open (it waits for its lock once it has).
bool HasOpen(pid_t pid, const char *path)
{
	const std::string dir = "/proc/" + std::to_string(pid) + "/fd/";
	for (const std::string &name : testkit::ListDir(dir)) {
		char target[256] = {};
		if (readlink((dir + name).c_str(), target, sizeof target - 1) > 0 && std::string(target) == path)
			return true;
	}
	return false;
}

} // namespace

// A writer that renames a new file over the one another waits to lock: the waiter
// ends up holding the new file, not the one that went, with its lock kept until done.
TEST(FileFlock, TakenAgainWhenARenameReplacedTheFile)
{
	for (int lockRetries : {-1, 3}) {
		SCOPED_TRACE(lockRetries);
		testkit::WriteFile(kData, "old\n", 0600);
		int held = open(kData, O_RDONLY | O_CLOEXEC);
		ASSERT_GE(held, 0);
		ASSERT_EQ(flock(held, LOCK_EX), 0);
		pid_t pid = fork();
		ASSERT_GE(pid, 0);
		if (pid == 0) {
			molb::FileFlock lock;
			molb::FileFlock::How how;
			how.lockRetries = lockRetries;
			if (lock.Take(kData, how) != 0 || !lock.Locked())
				_exit(1);
			struct stat now;
			if (stat(kData, &now) != 0 || now.st_ino != lock.Stat().st_ino || lock.Stat().st_nlink != 1)
				_exit(2);
			if (!LockedElsewhere(kData))
				_exit(3);
			lock.Release();
			_exit(LockedElsewhere(kData) ? 4 : 0);
		}
		for (int i = 0; i < 2000 && !HasOpen(pid, kData); i++)
			usleep(1000);
		ASSERT_TRUE(HasOpen(pid, kData));
		usleep(50000);
		testkit::WriteFile("/tmp/data.new", "new\n", 0600);
		ASSERT_EQ(rename("/tmp/data.new", kData), 0);
		flock(held, LOCK_UN);
		close(held);
		int status = -1;
		ASSERT_EQ(waitpid(pid, &status, 0), pid);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
		EXPECT_EQ(testkit::ReadFile(kData).value_or(""), "new\n");
		unlink(kData);
	}
}

// What it never locks, and what a lock held elsewhere leaves.
TEST(FileFlock, OnlyARegularFileOfOneName)
{
	testkit::WriteFile("/tmp/target", "x\n", 0600);
	const struct {
		const char *what;
		std::function<void()> lay;
		int flags;
		int rc, err;
		bool created;
	} rows[] = {
		{"missing", [] {}, O_RDONLY, -1, ENOENT, false},
		{"made", [] {}, O_RDWR | O_CREAT, 0, 0, true},
		{"there", [] { testkit::WriteFile(kData, "y\n", 0644); }, O_RDWR | O_CREAT, 0, 0, false},
		{"a link", [] { symlink("/tmp/target", kData); }, O_RDWR | O_CREAT, -1, ELOOP, false},
		{"a FIFO", [] { mkfifo(kData, 0600); }, O_RDONLY, -1, EINVAL, false},
		{"a folder", [] { mkdir(kData, 0700); }, O_RDONLY, -1, EINVAL, false},
		{"a second name", [] { link("/tmp/target", kData); }, O_RDWR, -1, EINVAL, false},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.what);
		r.lay();
		molb::FileFlock lock;
		molb::FileFlock::How how;
		how.flags = r.flags;
		errno = 0;
		EXPECT_EQ(lock.Take(kData, how), r.rc);
		if (r.rc == 0) {
			EXPECT_TRUE(lock.Locked());
			EXPECT_TRUE(LockedElsewhere(kData));
			EXPECT_EQ(lock.Created(), r.created);
			EXPECT_EQ(lock.Stat().st_mode & 07777, r.created ? 0600u : 0644u);
		} else {
			EXPECT_EQ(errno, r.err);
			EXPECT_FALSE(lock.Held());
		}
		lock.Release();
		EXPECT_FALSE(LockedElsewhere(kData));
		EXPECT_EQ(testkit::ReadFile("/tmp/target").value_or(""), "x\n");
		rmdir(kData);
		unlink(kData);
	}
	// Held elsewhere: waited for the whole second that one retry stands for, then open
	// without the lock.
	testkit::WriteFile(kData, "y\n", 0600);
	{
		testkit::HeldLock other(kData, true);
		molb::FileFlock lock;
		molb::FileFlock::How how;
		how.lockRetries = 1;
		const auto begun = std::chrono::steady_clock::now();
		EXPECT_EQ(lock.Take(kData, how), 0);
		EXPECT_GE(std::chrono::steady_clock::now() - begun, std::chrono::seconds(1));
		EXPECT_TRUE(lock.Held());
		EXPECT_FALSE(lock.Locked());
	}
	unlink(kData);
	unlink("/tmp/target");
}
