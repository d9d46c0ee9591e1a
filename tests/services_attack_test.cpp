// Hostile inputs and planted files against the schedules, the event logs and the backup
// sets: what a local user or a damaged file could make root do.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "byte_order.h"
#include "molb_error.h"
#include "testkit.h"
#include "zepa_backup.h"
#include "zepa_log.h"
#include "zepa_schedule.h"

// A copy of this program started with ZEPA_ATTACK_RENAME set renames the network set "old"
// to "new" with a new password and exits with the result, before the tests' own entry
// point runs: the writer that the kill sweep stops under strace.
static const int gRenameChild = [] {
	if (getenv("ZEPA_ATTACK_RENAME") == nullptr)
		return 0;
	char szName[] = "new", szPass[] = "p2", szIp[] = "10.0.0.2";
	ZEPANETBKPCONF set = {};
	set.szName = szName;
	set.server_pass = szPass;
	set.bkp_ip = szIp;
	_exit(ZEPANetBkpConfSetOne("old", &set) == 0 ? 0 : 1);
}();

// A copy of this program started with ZEPA_ATTACK_ADD set adds the network set "long",
// whose share list alone is over 4 KiB, and exits with the result: the writer that the
// add's kill sweep stops under strace.
static const int gAddChild = [] {
	if (getenv("ZEPA_ATTACK_ADD") == nullptr)
		return 0;
	static std::string shares;
	for (int i = 0; shares.size() < 6000; i++)
		shares += (i ? "," : "") + std::string("share") + std::to_string(i);
	char szName[] = "long", szPass[] = "p4ss", szIp[] = "10.0.0.9";
	ZEPANETBKPCONF set = {};
	set.szName = szName;
	set.server_pass = szPass;
	set.bkp_ip = szIp;
	set.bkp_shares = shares.data();
	access("/zepa-sweep-begins", F_OK);
	int rc = ZEPANetBkpConfSetOne(nullptr, &set);
	access("/zepa-sweep-ends", F_OK);
	_exit(rc == 0 ? 0 : 1);
}();

namespace {

using testkit::ReadFile;
using testkit::WriteFile;

const char kCrontab[] = "/etc/crontab";
const char kPidFile[] = "/var/run/crond.pid";
const std::string kHead = "SHELL=/bin/sh\n17 *\t* * *\troot\tcd / && run-parts --report /etc/cron.hourly\n";

ZEPASCHEDULE Record(const std::string &command)
{
	ZEPASCHEDULE s = {};
	s.weekdayMask = 0x7f;
	s.startHour = s.endHour = 3;
	s.minute = 10;
	snprintf(s.szCommand, sizeof s.szCommand, "%s", command.c_str());
	return s;
}

// A damaged pid file must not turn the daemon's reload into a signal to other processes:
// "-1" is every process, "0" and a negative number a process group.
TEST(ScheduleAttack, DamagedPidFileSignalsNobodyElse)
{
	const char *texts[] = {"-1\n", "0\n", "-GROUP\n", "1 -1\n", "\n", "12abc\n", "$(touch /tmp/ran)\n"};
	// The test process is in the signalled set of "-1": it survives to judge.
	signal(SIGHUP, SIG_IGN);
	for (const char *text : texts) {
		SCOPED_TRACE(text);
		WriteFile(kCrontab, kHead);
		pid_t caller = fork();
		ASSERT_GE(caller, 0);
		if (caller == 0) {
			setpgid(0, 0);
			signal(SIGHUP, SIG_DFL);
			pid_t victim = fork();
			if (victim == 0) {
				for (;;)
					pause();
			}
			std::string pid = text;
			if (pid == "-GROUP\n")
				pid = "-" + std::to_string(getpgrp()) + "\n";
			WriteFile(kPidFile, pid);
			ZEPASCHEDULE record = Record("/usr/bin/job");
			int rc = ZEPAScheduleSet(&record);
			usleep(100000);
			bool alive = waitpid(victim, nullptr, WNOHANG) == 0;
			kill(victim, SIGKILL);
			waitpid(victim, nullptr, 0);
			_exit(rc == 0 && alive ? 0 : 1);
		}
		int status = 0;
		ASSERT_EQ(waitpid(caller, &status, 0), caller);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
		EXPECT_FALSE(testkit::Exists("/tmp/ran"));
		EXPECT_EQ(ReadFile(kCrontab).value_or(""), kHead + "10\t3\t*\t*\t*\troot\t/usr/bin/job\n");
	}
	signal(SIGHUP, SIG_DFL);
}

// Whether cron would end the command at a '%' of this text: one that no backslash before
// it escapes (a backslash takes the character after it along).
bool CronCutsAt(const std::string &text)
{
	for (size_t i = 0; i < text.size(); i++) {
		if (text[i] == '\\')
			i++;
		else if (text[i] == '%')
			return true;
	}
	return false;
}

// Cron reads a bare '%' as the end of the command, the rest going to its input: no command
// set gets its rest fed to it that way, whatever its backslashes; one escaped stands.
TEST(ScheduleAttack, PercentSignNeverFeedsInput)
{
	for (const char *command : {"/bin/date +%Y > /tmp/day", "/usr/bin/job %", "%/usr/bin/job",
	                            "/usr/bin/job \\\\%x", "/usr/bin/job \\\\\\\\%%x", "/usr/bin/job \\%%x",
	                            "/usr/bin/job \\"}) {
		SCOPED_TRACE(command);
		WriteFile(kCrontab, kHead);
		ZEPASCHEDULE record = Record(command);
		ASSERT_EQ(ZEPAScheduleSet(&record), 0);
		std::string text = ReadFile(kCrontab).value_or("");
		ASSERT_EQ(text.rfind(kHead, 0), 0u);
		std::string line = text.substr(kHead.size());
		EXPECT_FALSE(CronCutsAt(line)) << line;
		EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
	}
	WriteFile(kCrontab, kHead);
	ZEPASCHEDULE record = Record("/bin/date +\\%Y\\%m > /tmp/day");
	ASSERT_EQ(ZEPAScheduleSet(&record), 0);
	EXPECT_EQ(ReadFile(kCrontab).value_or(""),
	          kHead + "10\t3\t*\t*\t*\troot\t/bin/date +\\%Y\\%m > /tmp/day\n");
	ZEPASCHEDULE back = {};
	ASSERT_EQ(ZEPAScheduleGet("/bin/date", &back), 1);
	EXPECT_STREQ(back.szCommand, "/bin/date +%Y%m > /tmp/day");
	ASSERT_EQ(ZEPAScheduleSet(&back), 0);
	EXPECT_EQ(ReadFile(kCrontab).value_or(""),
	          kHead + "10\t3\t*\t*\t*\troot\t/bin/date +\\%Y\\%m > /tmp/day\n");
}

// Two processes setting and removing schedules at once lose none of each other's lines.
TEST(ScheduleAttack, TwoWritersAtOnce)
{
	WriteFile(kCrontab, kHead);
	unlink(kPidFile);
	std::vector<pid_t> pids;
	for (int child = 0; child < 2; child++) {
		pid_t pid = fork();
		if (pid == 0) {
			int failed = 0;
			for (int i = 0; i < 30; i++) {
				ZEPASCHEDULE record = Record("/usr/bin/job" + std::to_string(child) + "-" + std::to_string(i) + " x");
				failed += ZEPAScheduleSet(&record) != 0;
				// A rewrite in place (the same line again) and a removal of a line of its own.
				record.minute = 20;
				failed += ZEPAScheduleSet(&record) != 0;
				if (i % 3 == 0) {
					std::string gone = "/usr/bin/job" + std::to_string(child) + "-" + std::to_string(i) + " ";
					failed += ZEPAScheduleRemove(gone.c_str()) != 0;
				}
			}
			_exit(failed);
		}
		pids.push_back(pid);
	}
	for (pid_t pid : pids) {
		int status = 0;
		waitpid(pid, &status, 0);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
	}
	std::string expected = kHead;
	std::string text = ReadFile(kCrontab).value_or("");
	EXPECT_EQ(text.rfind(kHead, 0), 0u);
	for (int child = 0; child < 2; child++) {
		for (int i = 0; i < 30; i++) {
			std::string line = "20\t3\t*\t*\t*\troot\t/usr/bin/job" + std::to_string(child) + "-" +
			                   std::to_string(i) + " x\n";
			size_t at = text.find(line);
			if (i % 3 == 0) {
				EXPECT_EQ(at, std::string::npos) << line;
			} else {
				EXPECT_NE(at, std::string::npos) << line;
				EXPECT_EQ(text.find(line, at + 1), std::string::npos) << line;
			}
		}
	}
	EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2 + 40);
}

mode_t ModeOf(const char *path)
{
	struct stat st;
	return stat(path, &st) == 0 ? st.st_mode & 07777 : 07777;
}

const char kLogConf[] = "/etc/zepalog.conf";
const char kDrop[] = "/var/drop";
const char kLog[] = "/var/drop/z.log";

// A log configured into a folder that a user owns: what the user plants at its name is
// not written through, and the file root writes stays root's alone.
TEST(EventLogAttack, PlantedAtTheConfiguredPath)
{
	WriteFile(kLogConf, std::string("syslogfile\t=\t\"") + kLog + "\"\nsyslogfilesize_MAX\t=\t\"65536\"\n");
	testkit::MakeDirs(kDrop);
	ASSERT_EQ(chown(kDrop, 1000, 1000), 0);
	ASSERT_EQ(chmod(kDrop, 0777), 0);
	const std::string secret = "root:$6$salt$hash:19000:0:99999:7:::\n";
	struct Plant {
		const char *what;
	} plants[] = {{"symlink"}, {"hard link"}, {"fifo"}};
	for (const Plant &plant : plants) {
		SCOPED_TRACE(plant.what);
		unlink(kLog);
		WriteFile("/var/victim", secret, 0600);
		std::string what = plant.what;
		if (what == "symlink") {
			ASSERT_EQ(symlink("/var/victim", kLog), 0) << strerror(errno);
			ASSERT_EQ(lchown(kLog, 1000, 1000), 0);
		} else if (what == "hard link") {
			// A kernel without link protection lets a user link a file of root's.
			ASSERT_EQ(link("/var/victim", kLog), 0);
		} else {
			ASSERT_EQ(mkfifo(kLog, 0666), 0);
			ASSERT_EQ(chown(kLog, 1000, 1000), 0);
			ASSERT_EQ(chmod(kLog, 0666), 0);
		}
		EXPECT_EQ(ZEPALogSetByClass(ZEPA_LOG_CLASS_SYS, 1, 7, "a", "b", "c", "d"), -1);
		EXPECT_EQ(ReadFile("/var/victim").value_or(""), secret);
		struct stat st;
		ASSERT_EQ(stat("/var/victim", &st), 0);
		EXPECT_EQ(st.st_mode & 07777, 0600u);
		ZEPALogChangeSize(16, ZEPA_LOG_CLASS_SYS);
		EXPECT_EQ(ReadFile("/var/victim").value_or(""), secret);
	}
	// Once the name is clear, the log is made and is root's alone.
	unlink(kLog);
	ASSERT_EQ(ZEPALogSetByClass(ZEPA_LOG_CLASS_SYS, 1, 7, "a", "b", "c", "d"), 0);
	struct stat st;
	ASSERT_EQ(lstat(kLog, &st), 0);
	EXPECT_TRUE(S_ISREG(st.st_mode));
	EXPECT_EQ(st.st_uid, 0u);
	EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// The first texts of a log's records, oldest first, read from the ring's layout alone:
// false when the head, an offset or a record is unsound.
bool ReadRingTexts(const std::string &path, std::vector<std::string> &texts)
{
	texts.clear();
	std::optional<std::string> file = ReadFile(path);
	if (!file || file->size() < 16 || file->compare(0, 4, "ZEPA") != 0)
		return false;
	const std::string &d = *file;
	const size_t size = d.size(), start = molb::GetLE32(&d[8]), end = molb::GetLE32(&d[12]);
	if (start < 16 || start > size || end < 16 || end > size)
		return false;
	auto walk = [&](size_t at, size_t to, bool markerEnds) {
		while (at < to) {
			if (at + 2 > size || molb::GetLE16(&d[at]) == 0)
				return markerEnds;
			size_t length = molb::GetLE16(&d[at]);
			if (length < 24 || at + length > to)
				return false;
			size_t lengths[6];
			size_t total = 24;
			for (int i = 0; i < 6; i++)
				total += lengths[i] = molb::GetLE16(&d[at + (i < 2 ? 8 + 2 * i : 16 + 2 * (i - 2))]);
			if (total != length)
				return false;
			texts.push_back(d.substr(at + 24 + lengths[0] + lengths[1], lengths[2]));
			at += length;
		}
		return at == to;
	};
	if (start <= end)
		return walk(start, end, false);
	return walk(start, size, true) && walk(16, end, false);
}

// Two writers and a process that trims the log to changing sizes, all at once: the ring
// stays sound, each writer's records in its order, no copy left behind.
TEST(EventLogAttack, WritersAndTrimsAtOnce)
{
	WriteFile(kLogConf, "syslogfile\t=\t\"/var/log/zepasys.log\"\nsyslogfilesize_MAX\t=\t\"3000\"\n");
	std::vector<pid_t> pids;
	for (int child = 0; child < 3; child++) {
		pid_t pid = fork();
		if (pid == 0) {
			int failed = 0;
			for (int i = 0; i < 150; i++) {
				if (child == 2) {
					failed += ZEPALogChangeSize(1000 + (i % 5) * 400, ZEPA_LOG_CLASS_SYS) != 0;
				} else {
					std::string text = "w" + std::to_string(child) + "-" + std::to_string(1000 + i);
					failed += ZEPALogSetByClass(ZEPA_LOG_CLASS_SYS, 1, 7, text.c_str(), "b", "c", "d") != 0;
				}
			}
			_exit(failed);
		}
		pids.push_back(pid);
	}
	for (pid_t pid : pids) {
		int status = 0;
		waitpid(pid, &status, 0);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
	}
	std::vector<std::string> texts;
	ASSERT_TRUE(ReadRingTexts("/var/log/zepasys.log", texts));
	ASSERT_FALSE(texts.empty());
	std::string last[2];
	for (const std::string &text : texts) {
		ASSERT_EQ(text.size(), 7u) << text;
		int child = text[1] - '0';
		ASSERT_TRUE(child == 0 || child == 1) << text;
		EXPECT_LT(last[child], text);
		last[child] = text;
	}
	EXPECT_EQ(texts.back() == "w0-1149" || texts.back() == "w1-1149", true) << texts.back();
	EXPECT_EQ(testkit::ListDir("/var/log"), std::vector<std::string>{"zepasys.log"});
	EXPECT_EQ(ModeOf("/var/log/zepasys.log"), 0600u);
}

// Links planted at the names of the trim's copy are never written through.
TEST(EventLogAttack, TrimCopyNamesPlanted)
{
	WriteFile(kLogConf, std::string("syslogfile\t=\t\"") + kLog + "\"\nsyslogfilesize_MAX\t=\t\"4000\"\n");
	testkit::MakeDirs(kDrop);
	for (int i = 0; i < 40; i++) {
		std::string text = "event" + std::to_string(100 + i);
		ASSERT_EQ(ZEPALogSetByClass(ZEPA_LOG_CLASS_SYS, 1, 7, text.c_str(), "b", "c", "d"), 0);
	}
	ASSERT_EQ(chown(kDrop, 1000, 1000), 0);
	ASSERT_EQ(chmod(kDrop, 0777), 0);
	WriteFile("/var/victim", "secret\n", 0600);
	for (int n = 0; n < 64; n++) {
		std::string name = std::string(kLog) + std::to_string(getpid()) + "-" + std::to_string(n);
		ASSERT_EQ(symlink("/var/victim", name.c_str()), 0);
		ASSERT_EQ(lchown(name.c_str(), 1000, 1000), 0);
	}
	const std::string before = ReadFile(kLog).value_or("");
	// another user's link at the copy's name is never removed: the trim fails and the log
	// stays as it was
	EXPECT_NE(ZEPALogChangeSize(1000, ZEPA_LOG_CLASS_SYS), 0);
	EXPECT_EQ(ReadFile("/var/victim").value_or(""), "secret\n");
	EXPECT_EQ(ReadFile(kLog).value_or(""), before);
	std::vector<std::string> texts;
	ASSERT_TRUE(ReadRingTexts(kLog, texts));
	ASSERT_FALSE(texts.empty());
	EXPECT_EQ(texts.back(), "event139");
	struct stat st;
	ASSERT_EQ(lstat(kLog, &st), 0);
	EXPECT_TRUE(S_ISREG(st.st_mode));
	EXPECT_EQ(st.st_mode & 07777, 0600u);
	for (int n = 0; n < 64; n++) {
		std::string name = std::string(kLog) + std::to_string(getpid()) + "-" + std::to_string(n);
		ASSERT_EQ(lstat(name.c_str(), &st), 0) << name;
		EXPECT_TRUE(S_ISLNK(st.st_mode)) << name;
	}
}

const char kNetConf[] = "/etc/zepanetbkp.conf";
const char kLocalConf[] = "/etc/zepalocalbkp.conf";

// Whatever the caller's umask, no other user may write the sets root runs, nor read the
// servers' passwords; a password file an older build left open is closed on the next write.
TEST(BackupAttack, ModesUnderAnyUmask)
{
	char szName[] = "nightly", szPass[] = "s3cret";
	ZEPANETBKPCONF net = {};
	net.szName = szName;
	net.server_pass = szPass;
	ZEPALOCALBKPCONF local = {};
	local.szName = szName;
	local.dest_type = 1;
	mode_t old = umask(0);
	EXPECT_EQ(ZEPALocalBkpConfSetOne(nullptr, &local), 0);
	EXPECT_EQ(ModeOf(kLocalConf) & 022, 0u) << std::oct << ModeOf(kLocalConf);
	EXPECT_EQ(ZEPANetBkpConfSetOne(nullptr, &net), 0);
	EXPECT_EQ(ModeOf(kNetConf), 0600u);
	unlink(kNetConf);
	WriteFile(kNetConf, "[old]\n\tserver_pass=\"older\"\n", 0644);
	EXPECT_EQ(ZEPANetBkpConfSetOne(nullptr, &net), 0);
	EXPECT_EQ(ModeOf(kNetConf), 0600u);
	unlink(kLocalConf);
	WriteFile(kLocalConf, "[old]\n\tdest_type=\"usb\"\n", 0666);
	EXPECT_EQ(ZEPALocalBkpConfSetOne(nullptr, &local), 0);
	EXPECT_EQ(ModeOf(kLocalConf), 0644u);
	umask(old);
}

// Values and names that look like the file's own syntax come back as they went in, and
// leave the other sets alone.
TEST(BackupAttack, ValuesThatLookLikeTheFile)
{
	const char *values[] = {"\"", "a\"b\"", "[other]", "x=\"y\"", " lead and trail ", "\ttab",
	                        "#comment", ";semi", "\\", "$(reboot)"};
	const char *names[] = {"a=b", "x\"y", "[in]", "#n", " sp "};
	char szOther[] = "other", szKeep[] = "keep";
	ZEPANETBKPCONF other = {};
	other.szName = szOther;
	other.server_pass = szKeep;
	ASSERT_EQ(ZEPANetBkpConfSetOne(nullptr, &other), 0);
	int n = 0;
	for (const char *name : names) {
		for (const char *value : values) {
			SCOPED_TRACE(std::string(name) + " / " + value);
			ZEPANETBKPCONF set = {};
			set.szName = const_cast<char *>(name);
			set.server_pass = const_cast<char *>(value);
			set.bkp_ip = const_cast<char *>(value);
			ASSERT_EQ(ZEPANetBkpConfSetOne(n ? name : nullptr, &set), 0);
			n++;
			void **ppSets = nullptr;
			int32_t count = ZEPABackupConfGetAll(&ppSets, BACKUP_TYPE_NETBKP);
			ASSERT_EQ(count, 2);
			auto sets = reinterpret_cast<ZEPANETBKPCONF **>(ppSets);
			EXPECT_STREQ(sets[0]->szName, "other");
			EXPECT_STREQ(sets[0]->server_pass, "keep");
			EXPECT_STREQ(sets[1]->szName, name);
			EXPECT_STREQ(sets[1]->server_pass, value);
			EXPECT_STREQ(sets[1]->bkp_ip, value);
			ZEPABackupConfFreeAll(ppSets, count, BACKUP_TYPE_NETBKP);
		}
		unlink(kNetConf);
		ASSERT_EQ(ZEPANetBkpConfSetOne(nullptr, &other), 0);
		n = 0;
	}
}

std::vector<std::string> NetSetNames()
{
	std::vector<std::string> names;
	void **ppSets = nullptr;
	int32_t count = ZEPABackupConfGetAll(&ppSets, BACKUP_TYPE_NETBKP);
	for (int32_t i = 0; i < count; i++)
		names.push_back(reinterpret_cast<ZEPANETBKPCONF **>(ppSets)[i]->szName);
	ZEPABackupConfFreeAll(ppSets, count, BACKUP_TYPE_NETBKP);
	return names;
}

// Two processes adding sets at once lose none and make none twice; two renaming the same
// set end as one after the other would: the first renames it, the second adds its own.
TEST(BackupAttack, TwoWritersAtOnce)
{
	auto run = [](auto body) {
		std::vector<pid_t> pids;
		for (int child = 0; child < 2; child++) {
			pid_t pid = fork();
			if (pid == 0)
				_exit(body(child));
			pids.push_back(pid);
		}
		int failed = 0;
		for (pid_t pid : pids) {
			int status = 0;
			waitpid(pid, &status, 0);
			failed += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
		}
		return failed;
	};
	EXPECT_EQ(run([](int child) {
		          for (int i = 0; i < 40; i++) {
			          std::string name = "c" + std::to_string(child) + "-" + std::to_string(i);
			          ZEPANETBKPCONF set = {};
			          set.szName = name.data();
			          if (ZEPANetBkpConfSetOne(nullptr, &set) != 0)
				          return 1;
		          }
		          return 0;
	          }),
	          0);
	std::vector<std::string> names = NetSetNames();
	EXPECT_EQ(names.size(), 80u);
	EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 80u);
	EXPECT_EQ(ModeOf(kNetConf), 0600u);

	for (int round = 0; round < 20; round++) {
		unlink(kNetConf);
		char szOld[] = "old";
		ZEPANETBKPCONF set = {};
		set.szName = szOld;
		ASSERT_EQ(ZEPANetBkpConfSetOne(nullptr, &set), 0);
		run([](int child) {
			std::string name = child ? "b" : "a";
			ZEPANETBKPCONF renamed = {};
			renamed.szName = name.data();
			ZEPANetBkpConfSetOne("old", &renamed);
			return 0;
		});
		names = NetSetNames();
		std::sort(names.begin(), names.end());
		ASSERT_EQ(names, (std::vector<std::string>{"a", "b"})) << round;
	}
}

// Runs this program as the renaming writer under strace with the given options; its exit
// status, or -1 when a signal ended it.
int TracedRename(const std::vector<std::string> &options)
{
	const std::string self = testkit::Self();
	if (self.empty())
		return -2;
	std::vector<std::string> quiet = {"-o", "/dev/null"};
	quiet.insert(quiet.end(), options.begin(), options.end());
	return testkit::RunTraced(quiet, self, {{"ZEPA_ATTACK_RENAME", "1"}});
}

// A rename that changes a password, killed at each of its file calls in turn: the file
// is the old one or the new one, never open to others, and what the kill left behind
// keeps no later write from working.
TEST(BackupAttack, RenameKilledAtEachStep)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the writer";
#endif
	const std::string old = "[keep]\n\tserver_pass=\"k\"\n[old]\n\tserver_pass=\"p1\"\n\tbkp_ip=\"10.0.0.1\"\n";
	WriteFile(kNetConf, old, 0600);
	ASSERT_EQ(TracedRename({}), 0);
	const std::string renamed = ReadFile(kNetConf).value_or("");
	ASSERT_NE(renamed.find("[new]"), std::string::npos);
	ASSERT_EQ(renamed.find("[old]"), std::string::npos);
	int k = 1;
	for (;; k++) {
		ASSERT_LT(k, 400);
		WriteFile(kNetConf, old, 0600);
		int rc = TracedRename({"-e", "trace=%file,%desc", "-e",
		                       "inject=%file,%desc:signal=KILL:when=" + std::to_string(k)});
		std::string now = ReadFile(kNetConf).value_or("<missing>");
		EXPECT_TRUE(now == old || now == renamed) << k << ": " << now;
		for (const std::string &name : testkit::ListDir("/etc")) {
			struct stat st;
			std::string path = "/etc/" + name;
			if (name.rfind("zepanetbkp", 0) == 0 && lstat(path.c_str(), &st) == 0) {
				EXPECT_EQ(st.st_mode & 077, 0u) << k << ": " << path;
			}
		}
		if (rc == 0)
			break;
		// What the kill left does not stand in the way of the next writer.
		if (now == old) {
			EXPECT_EQ(TracedRename({}), 0) << k;
			EXPECT_EQ(ReadFile(kNetConf).value_or(""), renamed) << k;
		}
	}
	EXPECT_GT(k, 5);
}

// The network sets as the reader gives them back: name, password and share list of each.
std::vector<std::string> NetSets()
{
	std::vector<std::string> out;
	void **ppSets = nullptr;
	int32_t count = ZEPABackupConfGetAll(&ppSets, BACKUP_TYPE_NETBKP);
	for (int32_t i = 0; i < count; i++) {
		const ZEPANETBKPCONF *set = reinterpret_cast<ZEPANETBKPCONF **>(ppSets)[i];
		out.push_back(std::string(set->szName) + "|" + set->server_pass + "|" + set->bkp_shares);
	}
	ZEPABackupConfFreeAll(ppSets, count, BACKUP_TYPE_NETBKP);
	return out;
}

// An add of a set longer than one write of the file's stream, killed at each of its file
// calls in turn: the reader finds the old sets, or those and the new one whole (never its
// share list cut and its password gone), and the same add then goes through.
TEST(BackupAttack, LongAddKilledAtEachStep)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the writer";
#endif
	const std::string self = testkit::Self();
	ASSERT_FALSE(self.empty());
	auto add = [&](const std::vector<std::string> &options) {
		std::vector<std::string> all = {"-o", "/dev/null"};
		all.insert(all.end(), options.begin(), options.end());
		return testkit::RunTraced(all, self, {{"ZEPA_ATTACK_ADD", "1"}});
	};
	const std::string old = "[keep]\n\tserver_pass=\"k\"\n\tbkp_shares=\"a,b\"\n";
	WriteFile(kNetConf, old, 0600);
	ASSERT_EQ(testkit::RunTraced({"-o", "/tmp/add.trace", "-e", "trace=%file,%desc"}, self,
	                             {{"ZEPA_ATTACK_ADD", "1"}}),
	          0);
	const std::string added = ReadFile(kNetConf).value_or("");
	const std::vector<std::string> before = {"keep|k|a,b"}, after = NetSets();
	ASSERT_EQ(after.size(), 2u);
	ASSERT_GT(after[1].size(), 6000u);
	ASSERT_EQ(after[1].rfind("long|p4ss|share0,share1,", 0), 0u);
	const std::vector<testkit::TracedStop> stops = testkit::TracedStops(
		ReadFile("/tmp/add.trace").value_or(""), "/zepa-sweep-begins", "/zepa-sweep-ends");
	ASSERT_GT(stops.size(), 10u);
	int killed = 0;
	for (const testkit::TracedStop &at : stops) {
		SCOPED_TRACE("killed at " + at.call + " #" + std::to_string(at.nth));
		unlink(kNetConf);
		WriteFile(kNetConf, old, 0600);
		const int rc = add({"-e", "trace=" + at.call, "-e",
		                    "inject=" + at.call + ":signal=KILL:when=" + std::to_string(at.nth)});
		EXPECT_TRUE(rc == -1 || rc == 0) << rc;
		killed += rc == -1;
		const std::string now = ReadFile(kNetConf).value_or("<missing>");
		EXPECT_TRUE(now == old || now == added) << now.substr(0, 200);
		const std::vector<std::string> sets = NetSets();
		EXPECT_TRUE(sets == before || sets == after);
		EXPECT_EQ(ModeOf(kNetConf), 0600u);
		if (sets == before) {
			EXPECT_EQ(add({}), 0);
			EXPECT_EQ(NetSets(), after);
		}
		for (const std::string &name : testkit::ListDir("/etc"))
			EXPECT_TRUE(name.rfind("zepanetbkp", 0) != 0 || name == "zepanetbkp.conf" ||
			            ModeOf(("/etc/" + name).c_str()) == 0600u)
			    << name;
	}
	EXPECT_GT(killed, static_cast<int>(stops.size() / 2));
	// What the kills left is cleared by the next write.
	char szName[] = "next";
	ZEPANETBKPCONF next = {};
	next.szName = szName;
	ASSERT_EQ(ZEPANetBkpConfSetOne(nullptr, &next), 0);
	for (const std::string &name : testkit::ListDir("/etc"))
		EXPECT_TRUE(name.rfind("zepanetbkp", 0) != 0 || name == "zepanetbkp.conf") << name;
}

} // namespace
