#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fault_sim.h"
#include "molb_file.h"
#include "testkit.h"
#include "zepa_pulvane.h"

namespace {

const char kConf[] = "/etc/zepainfo.conf";
const char kPidFile[] = "/var/run/scheduler.pid";

// A stand-in for the download scheduler: a child process that reports the first of
// SIGHUP, SIGUSR1 or SIGUSR2 it receives. The test sends SIGUSR2 itself after the call,
// so a report of SIGUSR2 means that the call sent nothing.
class FakeScheduler {
public:
	FakeScheduler()
	{
		sigset_t set, old;
		sigemptyset(&set);
		sigaddset(&set, SIGHUP);
		sigaddset(&set, SIGUSR1);
		sigaddset(&set, SIGUSR2);
		int fds[2];
		if (pipe(fds) != 0)
			abort();
		// Blocked before the fork, so that nothing reaches the child unseen.
		pthread_sigmask(SIG_BLOCK, &set, &old);
		pid_ = fork();
		if (pid_ == 0) {
			close(fds[0]);
			int sig = sigwaitinfo(&set, nullptr);
			unsigned char c = (unsigned char)sig;
			(void)!write(fds[1], &c, 1);
			_exit(0);
		}
		pthread_sigmask(SIG_SETMASK, &old, nullptr);
		close(fds[1]);
		report_ = fds[0];
		if (pid_ < 0)
			abort();
	}
	~FakeScheduler()
	{
		kill(pid_, SIGKILL);
		waitpid(pid_, nullptr, 0);
		close(report_);
	}
	pid_t Pid() const { return pid_; }
	// The signal the scheduler got first, 0 when none came.
	int Received()
	{
		kill(pid_, SIGUSR2);
		pollfd p = {report_, POLLIN, 0};
		unsigned char c = 0;
		if (poll(&p, 1, 10000) != 1 || read(report_, &c, 1) != 1)
			return 0;
		return c == SIGUSR2 ? 0 : c;
	}
private:
	pid_t pid_ = -1;
	int report_ = -1;
};

// True when a descriptor of this process still holds the pid file.
bool PidFileOpen()
{
	bool open = false;
	DIR *dir = opendir("/proc/self/fd");
	while (dirent *entry = readdir(dir)) {
		char target[256];
		std::string link = std::string("/proc/self/fd/") + entry->d_name;
		ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
		open |= n > 0 && std::string(target, n) == kPidFile;
	}
	closedir(dir);
	return open;
}

// The pid of a process that has ended (and been reaped).
pid_t EndedPid()
{
	pid_t pid = fork();
	if (pid == 0)
		_exit(0);
	waitpid(pid, nullptr, 0);
	return pid;
}

// The text with "{pid}" replaced by the scheduler's pid, "{pid+2^32}" by that plus 2^32,
// "{self}" by the caller's and "{ended}" by that of a process that has ended.
std::string Expand(std::string text, pid_t scheduler)
{
	struct {
		const char *name;
		long long value;
	} fields[] = {
		{"{pid}", scheduler}, {"{pid+2^32}", 4294967296LL + scheduler},
		{"{self}", getpid()}, {"{ended}", 0},
	};
	for (auto &f : fields) {
		if (text.find(f.name) == std::string::npos)
			continue;
		if (f.value == 0)
			f.value = EndedPid();
		for (size_t at; (at = text.find(f.name)) != std::string::npos;)
			text.replace(at, strlen(f.name), std::to_string(f.value));
	}
	return text;
}

TEST(PulvaneSchedulerSignal, PidFileCases)
{
	struct {
		const char *pidFile; // nullptr: no file
		int sig;
		int result;
		bool signalled;
		const char *message; // the one message expected after "(line)", or nullptr
	} rows[] = {
		{nullptr, SIGUSR1, 0, false, nullptr}, // no scheduler runs
		{"", SIGUSR1, -1, false, nullptr},
		{"0\n", SIGUSR1, 0, false, nullptr},
		{"-17\n", SIGUSR1, 0, false, nullptr},
		{"scheduler\n", SIGUSR1, 0, false, nullptr},
		{"{pid}\n", SIGUSR1, 0, true, nullptr},
		{"{pid}", SIGHUP, 0, true, nullptr},
		{"  +{pid} started\n", SIGUSR1, 0, true, nullptr},
		{"{ended}\n", SIGUSR1, 0, false, nullptr}, // the scheduler has gone: no failure
		// Past the range of a pid: never cut down to another process's number.
		{"{pid+2^32}\n", SIGUSR1, 0, false, nullptr},
		{"4294967297\n", SIGUSR1, 0, false, nullptr},
		{"99999999999999999999999\n", SIGUSR1, 0, false, nullptr},
		// Init and the caller itself are refused: the sandbox and this test live on.
		{"1\n", SIGHUP, -1, false, " Refused to signal pid 1 from the scheduler pid file."},
		{"{self}\n", SIGUSR1, -1, false, " Refused to signal pid {self} from the scheduler pid file."},
		{"{pid}\n", 999, -1, false, " Failed to send HUP to scheduler, reason=Invalid argument(22)"},
	};
	testkit::Syslog log;
	for (const auto &row : rows) {
		SCOPED_TRACE(row.pidFile ? row.pidFile : "(none)");
		FakeScheduler scheduler;
		unlink(kPidFile);
		if (row.pidFile)
			testkit::WriteFile(kPidFile, Expand(row.pidFile, scheduler.Pid()));
		log.Clear();
		EXPECT_EQ(ZEPAPulvaneSchedulerSignal(row.sig), row.result);
		EXPECT_EQ(scheduler.Received(), row.signalled ? row.sig : 0);
		std::vector<std::string> messages = log.Messages();
		if (row.message) {
			ASSERT_EQ(messages.size(), 1u);
			EXPECT_TRUE(testkit::IsSourceMessage(messages[0], "pulvane_scheduler_signal (",
			                                     ")" + Expand(row.message, 0)))
				<< messages[0];
		} else {
			EXPECT_EQ(messages, std::vector<std::string>());
		}
		EXPECT_FALSE(PidFileOpen()); // closed on every path
	}
}

TEST(PulvaneSchedulerSignal, UnreadablePidFile)
{
	struct {
		const char *what;
		void (*make)();
		const char *message;
	} rows[] = {
		{"a directory", [] { mkdir(kPidFile, 0755); },
		 " Failed to open scheduler pid. Is a directory (21)"},
		{"a symlink loop", [] { symlink(kPidFile, kPidFile); },
		 " Failed to open scheduler pid. Too many levels of symbolic links (40)"},
		{"a symlink to a pid file", [] {
			 testkit::WriteFile("/tmp/planted.pid", "123\n");
			 symlink("/tmp/planted.pid", kPidFile);
		 },
		 " Failed to open scheduler pid. Too many levels of symbolic links (40)"},
		{"a FIFO without a writer", [] { mkfifo(kPidFile, 0644); },
		 " Failed to open scheduler pid. Invalid argument (22)"},
	};
	testkit::Syslog log;
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
		rmdir(kPidFile);
		unlink(kPidFile);
		row.make();
		log.Clear();
		EXPECT_EQ(ZEPAPulvaneSchedulerSignal(SIGUSR1), -1);
		std::vector<std::string> messages = log.Messages();
		ASSERT_EQ(messages.size(), 1u);
		EXPECT_TRUE(testkit::IsSourceMessage(messages[0], "pulvane_scheduler_signal (",
		                                     std::string(")") + row.message))
			<< messages[0];
		EXPECT_FALSE(PidFileOpen());
	}
}

const char kOldConf[] = "hostname=\"zepa\"\n"
                       "download_enabled=\"no\"\n"
                       "runsamba=\"yes\"\n"
                       "# download_when=\"kept\"\n"
                       "download_btencrypt=\"auto\"\n";

// A record whose text fields fill their arrays without a NUL; the field after each one
// begins with a byte that is not NUL, so a copy that runs past the array shows.
ZEPAPULVANEINFO Record()
{
	ZEPAPULVANEINFO r;
	memset(&r, 0, sizeof r);
	r.enabled = 5;
	memcpy(r.when, "0123456789AB", sizeof r.when);
	r.order = 2;
	r.ul_rate = 512;
	r.dl_rate = -1;
	r.start_port = 6881;
	r.end_port = 6999;
	r.port_map_enabled = 0;
	r.seeding_ratio = 150;
	r.seeding_interval = 24;
	r.enable_dht = 1;
	r.dhtport = 6882;
	r.btmaxpeers = 80;
	r.btencrypt = 2;
	r.maxtasks = 20;
	r.enable_amule = 1;
	r.amule_ul_rate = 0;
	r.amule_dl_rate = INT32_MIN;
	r.amule_tcp_port = 4662;
	r.amule_udp_port = 4672;
	r.amule_max_conn = 500;
	r.amule_auto_connect = 3;
	r.ftpmax_enable = 1;
	r.ftpmax = INT32_MAX;
	strcpy(r.nzb_server, "news.zepa.example");
	r.nzb_port = 65535;
	r.nzb_auth = 1;
	memset(r.nzb_user, 'u', sizeof r.nzb_user);
	memcpy(r.nzb_password, "se\"cret-with-a-quote-0123456789x", sizeof r.nzb_password);
	r.nzb_numconn = 4;
	return r;
}

// Keys that exist are replaced where they stand; the others follow in the order written.
const std::string kNewConf =
	"hostname=\"zepa\"\n"
	"download_enabled=\"yes\"\n"
	"runsamba=\"yes\"\n"
	"# download_when=\"kept\"\n"
	"download_btencrypt=\"always\"\n"
	"download_order=\"request\"\n"
	"download_when=\"0123456789AB\"\n"
	"download_ul_rate=\"512\"\n"
	"download_dl_rate=\"-1\"\n"
	"download_start_port=\"6881\"\n"
	"download_end_port=\"6999\"\n"
	"download_port_map_enabled=\"no\"\n"
	"download_seeding_interval=\"24\"\n"
	"download_seeding_ratio=\"150\"\n"
	"download_enable_dht=\"yes\"\n"
	"download_dhtport=\"6882\"\n"
	"download_btmaxpeers=\"80\"\n"
	"download_enable_amule=\"yes\"\n"
	"download_amule_ul_rate=\"0\"\n"
	"download_amule_dl_rate=\"-2147483648\"\n"
	"download_amule_tcp_port=\"4662\"\n"
	"download_amule_udp_port=\"4672\"\n"
	"download_amule_max_conn=\"500\"\n"
	"download_amule_auto_connect=\"3\"\n"
	"download_maxtasks=\"20\"\n"
	"download_nzb_server=\"news.zepa.example\"\n"
	"download_nzb_port=\"65535\"\n"
	"download_nzb_auth=\"yes\"\n"
	"download_nzb_user=\"" + std::string(64, 'u') + "\"\n"
	"download_nzb_password=\"se\"cret-with-a-quote-0123456789x\"\n"
	"download_nzb_numconn=\"4\"\n"
	"download_ftpmax_enable=\"yes\"\n"
	"download_ftpmax=\"2147483647\"\n";

// True when another open of the lock file can take it exclusively at once.
bool LockIsFree()
{
	int fd = open("/tmp/lock/lock_zepainfo", O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return true;
	bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
	close(fd);
	return free;
}

std::string Value(const char *key)
{
	char buf[128] = "";
	if (MOLBFileGetKeyValue(kConf, key, buf, sizeof buf, 0) <= 0)
		return "(none)";
	return buf;
}

TEST(PulvaneInfoSet, WritesEveryKeyThenSignalsTheScheduler)
{
	testkit::WriteFile(kConf, kOldConf);
	FakeScheduler scheduler;
	testkit::WriteFile(kPidFile, std::to_string(scheduler.Pid()) + "\n");
	testkit::Syslog log;
	ZEPAPULVANEINFO record = Record();
	EXPECT_EQ(ZEPAPulvaneInfoSet(&record), 0);
	EXPECT_EQ(testkit::ReadFile(kConf), kNewConf);
	EXPECT_EQ(scheduler.Received(), SIGHUP);
	EXPECT_TRUE(LockIsFree());
	EXPECT_EQ(log.Messages(), std::vector<std::string>());
	// The key=value reader takes the quote inside the value as it stands.
	EXPECT_EQ(Value("download_nzb_password"), "se\"cret-with-a-quote-0123456789x");
}

TEST(PulvaneInfoSet, ValueTexts)
{
	struct {
		void (*set)(ZEPAPULVANEINFO &);
		const char *key, *value;
	} rows[] = {
		{[](ZEPAPULVANEINFO &r) { r.order = 1; }, "download_order", "user"},
		{[](ZEPAPULVANEINFO &r) { r.order = 0; }, "download_order", "request"},
		{[](ZEPAPULVANEINFO &r) { r.order = 2; }, "download_order", "request"},
		{[](ZEPAPULVANEINFO &r) { r.enabled = 0; }, "download_enabled", "no"},
		{[](ZEPAPULVANEINFO &r) { r.enabled = -1; }, "download_enabled", "yes"},
		{[](ZEPAPULVANEINFO &r) { r.btencrypt = 0; }, "download_btencrypt", "disable"},
		{[](ZEPAPULVANEINFO &r) { r.btencrypt = 1; }, "download_btencrypt", "auto"},
		{[](ZEPAPULVANEINFO &r) { r.nzb_auth = 0; }, "download_nzb_auth", "no"},
		{[](ZEPAPULVANEINFO &r) { r.amule_auto_connect = 0; }, "download_amule_auto_connect", "0"},
		{[](ZEPAPULVANEINFO &r) { r.nzb_port = 0; }, "download_nzb_port", "0"},
		{[](ZEPAPULVANEINFO &r) { strcpy(r.when, "02:00-06:00"); }, "download_when", "02:00-06:00"},
		{[](ZEPAPULVANEINFO &r) { r.when[0] = '\0'; }, "download_when", ""},
		{[](ZEPAPULVANEINFO &r) { memset(r.nzb_server, 's', 64); }, "download_nzb_server",
		 "ssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssss"},
	};
	testkit::WriteFile(kConf, kOldConf);
	for (const auto &row : rows) {
		ZEPAPULVANEINFO record = Record();
		row.set(record);
		EXPECT_EQ(ZEPAPulvaneInfoSet(&record), 0) << row.key;
		EXPECT_EQ(Value(row.key), row.value) << row.key;
	}
}

// Bad input is refused before the first key is written: the file stays as it was.
TEST(PulvaneInfoSet, BadInputLeavesTheFileUnchanged)
{
	struct {
		const char *what;
		void (*set)(ZEPAPULVANEINFO &);
	} rows[] = {
		{"btencrypt 3", [](ZEPAPULVANEINFO &r) { r.btencrypt = 3; }},
		{"btencrypt -1", [](ZEPAPULVANEINFO &r) { r.btencrypt = -1; }},
		{"btencrypt max", [](ZEPAPULVANEINFO &r) { r.btencrypt = INT32_MAX; }},
		{"newline in when", [](ZEPAPULVANEINFO &r) { strcpy(r.when, "02:00\nx=1"); }},
		{"return in server", [](ZEPAPULVANEINFO &r) { strcpy(r.nzb_server, "news\r"); }},
		{"newline last in user", [](ZEPAPULVANEINFO &r) { r.nzb_user[63] = '\n'; }},
		{"newline in password", [](ZEPAPULVANEINFO &r) { strcpy(r.nzb_password, "a\nb"); }},
	};
	testkit::WriteFile(kConf, kOldConf);
	testkit::Syslog log;
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
		FakeScheduler scheduler;
		testkit::WriteFile(kPidFile, std::to_string(scheduler.Pid()) + "\n");
		ZEPAPULVANEINFO record = Record();
		row.set(record);
		log.Clear();
		EXPECT_EQ(ZEPAPulvaneInfoSet(&record), -1);
		EXPECT_EQ(testkit::ReadFile(kConf), kOldConf);
		EXPECT_EQ(scheduler.Received(), 0);
		EXPECT_TRUE(LockIsFree());
		std::vector<std::string> messages = log.Messages();
		ASSERT_EQ(messages.size(), 1u);
		EXPECT_TRUE(testkit::IsSourceMessage(messages[0], "pulvane_info_set (",
		                                     ") There is an error here."))
			<< messages[0];
	}
	log.Clear();
	EXPECT_EQ(ZEPAPulvaneInfoSet(nullptr), -1);
	EXPECT_EQ(log.Messages().size(), 1u);
}

TEST(PulvaneInfoSet, LockHeldElsewhere)
{
	testkit::WriteFile(kConf, kOldConf);
	testkit::MakeDirs("/tmp/lock");
	testkit::HeldLock held("/tmp/lock/lock_zepainfo", false);
	testkit::Syslog log;
	ZEPAPULVANEINFO record = Record();
	EXPECT_EQ(ZEPAPulvaneInfoSet(&record), -1);
	EXPECT_EQ(testkit::ReadFile(kConf), kOldConf);
	std::vector<std::string> messages = log.Messages();
	ASSERT_EQ(messages.size(), 1u);
	EXPECT_TRUE(testkit::IsSourceMessage(messages[0], "pulvane_info_set (",
	                                     ") There is an error here."))
		<< messages[0];
}

// A write that fails on the way stops the set there, releases the lock and tells the
// scheduler nothing; the keys written before it stay.
TEST(PulvaneInfoSet, WriteFailureStopsTheSet)
{
	testkit::WriteFile(kConf, kOldConf);
	FakeScheduler scheduler;
	testkit::WriteFile(kPidFile, std::to_string(scheduler.Pid()) + "\n");
	ZEPAPULVANEINFO record = Record();
	MOLBFaultSimSet(MOLB_FAULT_FSYNC, 13, EIO, 1);
	EXPECT_EQ(ZEPAPulvaneInfoSet(&record), -1);
	MOLBFaultSimReset();
	EXPECT_EQ(Value("download_dhtport"), "6882");
	EXPECT_EQ(Value("download_btencrypt"), "auto");
	EXPECT_EQ(Value("download_ftpmax"), "(none)");
	EXPECT_EQ(scheduler.Received(), 0);
	EXPECT_TRUE(LockIsFree());
}

// A scheduler that cannot be told is logged; the settings are written all the same.
TEST(PulvaneInfoSet, SchedulerFailureKeepsTheResult)
{
	testkit::WriteFile(kConf, kOldConf);
	testkit::WriteFile(kPidFile, "1\n");
	testkit::Syslog log;
	ZEPAPULVANEINFO record = Record();
	EXPECT_EQ(ZEPAPulvaneInfoSet(&record), 0);
	EXPECT_EQ(testkit::ReadFile(kConf), kNewConf);
	std::vector<std::string> messages = log.Messages();
	ASSERT_EQ(messages.size(), 2u);
	EXPECT_TRUE(testkit::IsSourceMessage(messages[1], "pulvane_info_set (",
	                                     ")Failed to hup scheduled."))
		<< messages[1];
	EXPECT_TRUE(LockIsFree());
}

} // namespace
