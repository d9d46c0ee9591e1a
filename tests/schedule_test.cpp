// Schedules in /etc/crontab: the lines written and replaced in place, hand-written lines
// read back, refusals that leave the file as it was, the daemon's reload signal, and
// Debian's cron loading the file and running what we wrote.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_rewrite.h"
#include "molb_error.h"
#include "testkit.h"
#include "updater.h"
#include "zepa_schedule.h"

extern char **environ;

// A copy of this program started with ZEPA_SCHEDULE_CHANGE set adds, changes or removes
// one schedule, or runs the update's configuration steps with their crontab clean-up
// (its value says which), and exits with the result, before the tests' own
// entry point runs: the writer that the kill sweep stops under strace.
static const int gChangeChild = [] {
	const char *which = getenv("ZEPA_SCHEDULE_CHANGE");
	if (which == nullptr)
		return 0;
	const std::string op = which;
	ZEPASCHEDULE s = {};
	s.weekdayMask = 0x7f;
	s.startHour = s.endHour = op == "add" ? 1 : 2;
	s.minute = op == "add" ? 5 : 45;
	snprintf(s.szCommand, sizeof s.szCommand, "%s", op == "add" ? "/usr/bin/added" : "/usr/bin/job");
	access("/zepa-sweep-begins", F_OK);
	int rc = op == "remove" ? ZEPAScheduleRemove("/usr/bin/job")
	         : op == "clean" ? UPDTUpdateConfig()
	                         : ZEPAScheduleSet(&s);
	access("/zepa-sweep-ends", F_OK);
	_exit(rc == 0 ? 0 : 1);
}();

namespace {

using testkit::ReadFile;
using testkit::WriteFile;

const char kCrontab[] = "/etc/crontab";
const char kPidFile[] = "/var/run/crond.pid";
const std::string kHead = "SHELL=/bin/sh\n"
                          "PATH=/usr/sbin:/usr/bin:/sbin:/bin\n"
                          "# m h dom mon dow user\tcommand\n"
                          "17 *\t* * *\troot\tcd / && run-parts --report /etc/cron.hourly\n";

ZEPASCHEDULE Record(int32_t mask, int32_t start, int32_t interval, int32_t end, int32_t minute,
                    const std::string &command)
{
	ZEPASCHEDULE s = {};
	s.weekdayMask = mask;
	s.startHour = start;
	s.hourInterval = interval;
	s.endHour = end;
	s.minute = minute;
	snprintf(s.szCommand, sizeof s.szCommand, "%s", command.c_str());
	return s;
}

// A record that no successful Get leaves as it is.
ZEPASCHEDULE Sentinel()
{
	ZEPASCHEDULE s;
	memset(&s, 0x5a, sizeof s);
	return s;
}

bool SameRecord(const ZEPASCHEDULE &a, const ZEPASCHEDULE &b)
{
	return memcmp(&a, &b, sizeof a) == 0;
}

std::string Crontab()
{
	return ReadFile(kCrontab).value_or("<missing>");
}

// Stands in for the cron daemon: a child whose pid is in the pid file and that reports
// whether SIGHUP came before the SIGUSR2 the test sends after the call.
class FakeCrond {
public:
	FakeCrond()
	{
		sigset_t set, old;
		sigemptyset(&set);
		sigaddset(&set, SIGHUP);
		sigaddset(&set, SIGUSR2);
		pthread_sigmask(SIG_BLOCK, &set, &old);
		pid_ = fork();
		if (pid_ == 0)
			_exit(sigwaitinfo(&set, nullptr));
		pthread_sigmask(SIG_SETMASK, &old, nullptr);
		if (pid_ < 0)
			abort();
		WriteFile(kPidFile, std::to_string(pid_) + "\n");
	}
	~FakeCrond()
	{
		if (pid_ > 0) {
			kill(pid_, SIGKILL);
			waitpid(pid_, nullptr, 0);
		}
	}
	// True when the daemon was told to reload; ends the stand-in.
	bool GotHup()
	{
		kill(pid_, SIGUSR2);
		int status = 0;
		waitpid(pid_, &status, 0);
		pid_ = -1;
		// Pending signals are taken lowest number first: SIGHUP before SIGUSR2.
		return WIFEXITED(status) && WEXITSTATUS(status) == SIGHUP;
	}
private:
	pid_t pid_ = -1;
};

struct SetCase {
	ZEPASCHEDULE record;
	std::string line;
	int32_t mask, start, interval, end, runs; // as read back
	std::string again = ""; // the line that record writes, when not the same
};

TEST(Schedule, SetAppendsTheLineAndGetReadsItBack)
{
	const std::string args = "/usr/zepa/bin/zepabackup -t local --set \"USB copy\"";
	const SetCase cases[] = {
		{Record(0x7f, 2, 0, 2, 30, "/usr/bin/job"), "30\t2\t*\t*\t*\troot\t/usr/bin/job", 0x7f, 2, 0,
		 2, 1},
		{Record(0x22, 0, 6, 23, 0, "/usr/bin/job"), "0\t0-23/6\t*\t*\t1,5\troot\t/usr/bin/job", 0x22,
		 0, 6, 23, 4},
		// Bits above the week are dropped, so all seven days are listed rather than "*".
		{Record(0xff, 5, 0, 5, 59, "/usr/bin/job"),
		 "59\t5\t*\t*\t0,1,2,3,4,5,6\troot\t/usr/bin/job", 0x7f, 5, 0, 5, 1,
		 "59\t5\t*\t*\t*\troot\t/usr/bin/job"},
		// One hour with an interval is written as that hour alone.
		{Record(0x41, 7, 3, 7, 0, "/usr/bin/job"), "0\t7\t*\t*\t0,6\troot\t/usr/bin/job", 0x41, 7, 0,
		 7, 1},
		{Record(0x01, 2, 3, 10, 45, "/usr/bin/job"), "45\t2-10/3\t*\t*\t0\troot\t/usr/bin/job", 0x01,
		 2, 3, 10, 3},
		// The arguments come back with the command, so that a Get then a Set keeps them.
		{Record(0x7f, 23, 0, 23, 5, args), "5\t23\t*\t*\t*\troot\t" + args, 0x7f, 23, 0, 23, 1},
	};
	for (const SetCase &c : cases) {
		SCOPED_TRACE(c.line);
		WriteFile(kCrontab, kHead);
		ZEPASCHEDULE record = c.record;
		ASSERT_EQ(ZEPAScheduleSet(&record), 0);
		EXPECT_EQ(Crontab(), kHead + c.line + "\n");

		ZEPASCHEDULE got = Sentinel();
		ASSERT_EQ(ZEPAScheduleGet(c.record.szCommand, &got), 1);
		EXPECT_EQ(got.weekdayMask, c.mask);
		EXPECT_EQ(got.startHour, c.start);
		EXPECT_EQ(got.hourInterval, c.interval);
		EXPECT_EQ(got.endHour, c.end);
		EXPECT_EQ(got.minute, c.record.minute);
		EXPECT_EQ(got.runsPerDay, c.runs);
		EXPECT_STREQ(got.szCommand, c.record.szCommand);

		// What was read back writes the same schedule again, in place.
		ASSERT_EQ(ZEPAScheduleSet(&got), 0);
		EXPECT_EQ(Crontab(), kHead + (c.again.empty() ? c.line : c.again) + "\n");
	}
}

TEST(Schedule, SetReplacesInPlaceAndRemoveDeletesOnlyItsLine)
{
	const std::string before = kHead + "0\t1\t*\t*\t*\troot\t/usr/bin/job\n";
	const std::string after = "30\t4\t*\t*\t*\troot\t/usr/bin/other\n";
	WriteFile(kCrontab, before + after, 0640);

	ZEPASCHEDULE record = Record(0x02, 3, 0, 3, 15, "/usr/bin/job");
	ASSERT_EQ(ZEPAScheduleSet(&record), 0);
	EXPECT_EQ(Crontab(), kHead + "15\t3\t*\t*\t1\troot\t/usr/bin/job\n" + after);
	struct stat st;
	ASSERT_EQ(stat(kCrontab, &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0640u);

	ASSERT_EQ(ZEPAScheduleRemove("/usr/bin/job"), 0);
	EXPECT_EQ(Crontab(), kHead + after);
	MOLBErrorSet(0);
	ZEPASCHEDULE got = Sentinel();
	EXPECT_EQ(ZEPAScheduleGet("/usr/bin/job", &got), 0);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_NOT_FOUND);
	EXPECT_TRUE(SameRecord(got, Sentinel()));

	// Nothing left to remove is no failure, and nothing changes.
	EXPECT_EQ(ZEPAScheduleRemove("/usr/bin/job"), 0);
	EXPECT_EQ(Crontab(), kHead + after);
}

struct PercentCase {
	const char *given; // the record's command
	const char *held;  // its text in the crontab line
	const char *read;  // the command read back
};

// Cron ends a command at a bare '%' and reads "\%" as '%' and "\\" as '\'. A bare '%' is
// written escaped, so that cron runs it; one the caller escaped stays so. What is read
// back writes the same line again, and every form of the command finds it.
TEST(Schedule, PercentSignsAreWrittenEscapedAndReadBack)
{
	const PercentCase cases[] = {
		{R"(/bin/date +%F > /tmp/day)", R"(/bin/date +\%F > /tmp/day)", R"(/bin/date +%F > /tmp/day)"},
		{R"(/usr/bin/job %)", R"(/usr/bin/job \%)", R"(/usr/bin/job %)"},
		{R"(%/usr/bin/job)", R"(\%/usr/bin/job)", R"(%/usr/bin/job)"},
		{R"(/bin/echo %%)", R"(/bin/echo \%\%)", R"(/bin/echo %%)"},
		{R"(/bin/date +\%Y\%m)", R"(/bin/date +\%Y\%m)", R"(/bin/date +%Y%m)"},
		{R"(/bin/date +\%Y%m)", R"(/bin/date +\%Y\%m)", R"(/bin/date +%Y%m)"},
		// A backslash that cron reads as one ("\\") before a '%' of the command.
		{R"(/bin/echo a\\%b)", R"(/bin/echo a\\\%b)", R"(/bin/echo a\\%b)"},
		{R"(/bin/echo a\\\%b)", R"(/bin/echo a\\\%b)", R"(/bin/echo a\\%b)"},
		{R"(/bin/echo a\b%)", R"(/bin/echo a\b\%)", R"(/bin/echo a\b%)"},
		{R"(/bin/echo 100%\)", R"(/bin/echo 100\%\)", R"(/bin/echo 100%\)"},
	};
	const std::string other = "30\t4\t*\t*\t*\troot\t/usr/bin/other\n";
	for (const PercentCase &c : cases) {
		SCOPED_TRACE(c.given);
		WriteFile(kCrontab, kHead + other);
		ZEPASCHEDULE record = Record(0x7f, 2, 0, 2, 30, c.given);
		ASSERT_EQ(ZEPAScheduleSet(&record), 0);
		const std::string line = std::string("30\t2\t*\t*\t*\troot\t") + c.held + "\n";
		EXPECT_EQ(Crontab(), kHead + other + line);

		for (const char *key : {c.given, c.read, c.held}) {
			ZEPASCHEDULE got = Sentinel();
			ASSERT_EQ(ZEPAScheduleGet(key, &got), 1) << key;
			EXPECT_STREQ(got.szCommand, c.read) << key;
		}
		// Read, moved and set again: the same line, in place.
		ZEPASCHEDULE got = Sentinel();
		ASSERT_EQ(ZEPAScheduleGet(c.given, &got), 1);
		ASSERT_EQ(ZEPAScheduleSet(&got), 0);
		EXPECT_EQ(Crontab(), kHead + other + line);
		got.startHour = got.endHour = 5;
		ASSERT_EQ(ZEPAScheduleSet(&got), 0);
		EXPECT_EQ(Crontab(), kHead + other + "30\t5\t*\t*\t*\troot\t" + c.held + "\n");
		ASSERT_EQ(ZEPAScheduleRemove(c.given), 0);
		EXPECT_EQ(Crontab(), kHead + other);
	}
}

// A line written by hand with a bare '%' (which cron cuts there) is found by its command,
// read back, and set again in place with the '%' escaped; removed by its command as well.
TEST(Schedule, HandWrittenBarePercentIsSetAgainEscaped)
{
	const std::string command = "/bin/tar czf /volume1/etc-$(date +%F).tgz /etc";
	const std::string other = "30\t4\t*\t*\t*\troot\t/usr/bin/other\n";
	WriteFile(kCrontab, kHead + "0 3 * * * root " + command + "\n" + other);
	ZEPASCHEDULE got = Sentinel();
	ASSERT_EQ(ZEPAScheduleGet(command.c_str(), &got), 1);
	EXPECT_EQ(got.szCommand, command);
	EXPECT_EQ(got.startHour, 3);
	got.startHour = got.endHour = 4;
	MOLBErrorSet(0);
	ASSERT_EQ(ZEPAScheduleSet(&got), 0) << std::hex << MOLBErrorGet();
	const std::string escaped = "0\t4\t*\t*\t*\troot\t/bin/tar czf /volume1/etc-$(date +\\%F).tgz /etc\n";
	EXPECT_EQ(Crontab(), kHead + escaped + other);
	ZEPASCHEDULE again = Sentinel();
	ASSERT_EQ(ZEPAScheduleGet(command.c_str(), &again), 1);
	EXPECT_EQ(again.szCommand, command);
	EXPECT_EQ(again.startHour, 4);
	ASSERT_EQ(ZEPAScheduleRemove(command.c_str()), 0);
	EXPECT_EQ(Crontab(), kHead + other);

	WriteFile(kCrontab, kHead + "0 3 * * * root " + command + "\n" + other);
	ASSERT_EQ(ZEPAScheduleRemove(command.c_str()), 0);
	EXPECT_EQ(Crontab(), kHead + other);

	// One '%' escaped by hand and one bare: found by a part of it, by the command read
	// back and by the command as cron would run it.
	const std::string mixed = "0 3 * * * root /bin/date +\\%Y%m > /tmp/stamp\n";
	for (const char *key : {"/bin/date", "/bin/date +%Y%m > /tmp/stamp", "/bin/date +\\%Y\\%m"}) {
		SCOPED_TRACE(key);
		WriteFile(kCrontab, kHead + mixed + other);
		ZEPASCHEDULE read = Sentinel();
		ASSERT_EQ(ZEPAScheduleGet(key, &read), 1);
		EXPECT_STREQ(read.szCommand, "/bin/date +%Y%m > /tmp/stamp");
		read.minute = 5;
		ASSERT_EQ(ZEPAScheduleSet(&read), 0);
		EXPECT_EQ(Crontab(), kHead + "5\t3\t*\t*\t*\troot\t/bin/date +\\%Y\\%m > /tmp/stamp\n" + other);
		WriteFile(kCrontab, kHead + mixed + other);
		ASSERT_EQ(ZEPAScheduleRemove(key), 0);
		EXPECT_EQ(Crontab(), kHead + other);
	}
}

struct ReadCase {
	std::string line;
	int result;
	int32_t mask, start, interval, end, runs;
	std::string command;
	std::string message; // the one error message expected, "" for none
};

TEST(Schedule, HandWrittenLinesReadBack)
{
	const ReadCase cases[] = {
		{"30 2 * * 1,1,3 root /usr/bin/job", 1, 0x0a, 2, 0, 2, 1, "/usr/bin/job", ""},
		{"0 4 * * 0,7 root /usr/bin/job", 1, 0x01, 4, 0, 4, 1, "/usr/bin/job", ""},
		// Cron reads 7 as Sunday.
		{"0 4 * * 7 root /usr/bin/job", 1, 0x01, 4, 0, 4, 1, "/usr/bin/job", ""},
		{"0 4 * * 9 root /usr/bin/job", 1, 0, 4, 0, 4, 1, "/usr/bin/job",
		 "ZEPAScheduleGet(#): wday field exceeded. : 9"},
		{"0 4 * * ,,2,,99999999999, root /usr/bin/job", 1, 0x04, 4, 0, 4, 1, "/usr/bin/job",
		 "ZEPAScheduleGet(#): wday field exceeded. : 2147483647"},
		// A weekday list longer than any fixed buffer is read whole.
		{"0 4 * * 1,1,1,1,1,1,1,1,1,1,1,1,1,1,6 root /usr/bin/job", 1, 0x42, 4, 0, 4, 1,
		 "/usr/bin/job", ""},
		{"0 * * * * root /usr/bin/job", 1, 0x7f, 0, 0, 0, 1, "/usr/bin/job", ""},
		{"0 08 * * * root /usr/bin/job", 1, 0x7f, 8, 0, 8, 1, "/usr/bin/job", ""},
		{"0\t\t 1-23/2 *\t* \t* root   /usr/bin/job -a x  \t", 1, 0x7f, 1, 2, 23, 12,
		 "/usr/bin/job -a x", ""},
		{"0 4 * * 1 root /usr/bin/job -a x", 1, 0x02, 4, 0, 4, 1, "/usr/bin/job -a x", ""},
		{"0 3-5 * * * root /usr/bin/job", -1, 0, 0, 0, 0, 0, "",
		 "ZEPAScheduleGet(#): hour field format error. : 3-5"},
		{"0 123 * * * root /usr/bin/job", -1, 0, 0, 0, 0, 0, "",
		 "ZEPAScheduleGet(#): hour field format error. : 123"},
		{"0 1-2x/3 * * * root /usr/bin/job", -1, 0, 0, 0, 0, 0, "",
		 "ZEPAScheduleGet(#): hour field format error. : 1-2x/3"},
		{"0 1-99999999999999999999/3 * * * root /usr/bin/job", -1, 0, 0, 0, 0, 0, "",
		 "ZEPAScheduleGet(#): hour field format error. : 1-99999999999999999999/3"},
		{"0 24 * * * root /usr/bin/job", -1, 0, 0, 0, 0, 0, "",
		 "ZEPAScheduleGet(#): hour field exceeded. : "},
		{"0 0-23/24 * * * root /usr/bin/job", -1, 0, 0, 0, 0, 0, "",
		 "ZEPAScheduleGet(#): hour field exceeded. : "},
		{"x 4 * * * root /usr/bin/job", -1, 0, 0, 0, 0, 0, "",
		 "ZEPAScheduleGet(#): wday or hours field from /etc/crontab is empty "},
		{"0 4 1 * * root /usr/bin/job", -1, 0, 0, 0, 0, 0, "",
		 "ZEPAScheduleGet(#): wday or hours field from /etc/crontab is empty "},
		// Lines that are no job of root's are no schedule: not found.
		{"/usr/bin/job", 0, 0, 0, 0, 0, 0, "", ""},
		{"0 4 * * * admin /usr/bin/job", 0, 0, 0, 0, 0, 0, "", ""},
		{"0 4 * * * /usr/bin/job", 0, 0, 0, 0, 0, 0, "", ""},
		{"JOB=/usr/bin/job", 0, 0, 0, 0, 0, 0, "", ""},
		{"0 4 * * * root /usr/bin/jobs", 0, 0, 0, 0, 0, 0, "", ""},
		// A job of root's with a field cron would refuse is still the command's line.
		{"@daily root /usr/bin/job", -1, 0, 0, 0, 0, 0, "",
		 "ZEPAScheduleGet(#): wday or hours field from /etc/crontab is empty "},
	};
	for (const ReadCase &c : cases) {
		SCOPED_TRACE(c.line);
		// A comment that holds the command never counts.
		WriteFile(kCrontab, "# 5 5 * * * root /usr/bin/job\n" + c.line + "\n");
		testkit::Syslog log;
		ZEPASCHEDULE got = Sentinel();
		ASSERT_EQ(ZEPAScheduleGet("/usr/bin/job", &got), c.result);
		if (c.result == 1) {
			EXPECT_EQ(got.weekdayMask, c.mask);
			EXPECT_EQ(got.startHour, c.start);
			EXPECT_EQ(got.hourInterval, c.interval);
			EXPECT_EQ(got.endHour, c.end);
			EXPECT_EQ(got.runsPerDay, c.runs);
			EXPECT_STREQ(got.szCommand, c.command.c_str());
		} else {
			EXPECT_TRUE(SameRecord(got, Sentinel()));
		}
		std::vector<testkit::Syslog::Line> lines = log.Lines();
		if (c.message.empty()) {
			EXPECT_TRUE(lines.empty());
		} else {
			ASSERT_EQ(lines.size(), 1u);
			EXPECT_EQ(lines[0].priority & 7, LOG_ERR);
			size_t hash = c.message.find('#');
			EXPECT_TRUE(testkit::IsSourceMessage(lines[0].message, c.message.substr(0, hash),
			                                     c.message.substr(hash + 1)))
				<< lines[0].message;
		}
	}
}

struct RefusedCase {
	const char *what;
	ZEPASCHEDULE record;
};

TEST(Schedule, SetRefusesBadRecordsAndWritesNothing)
{
	// The longest time fields leave the line's 1023 bytes a command that cron still reads.
	const std::string prefix = "59\t0-22/23\t*\t*\t0,1,2,3,4,5\troot\t";
	const std::string longest(1023 - prefix.size(), 'a');
	RefusedCase cases[] = {
		{"no weekday", Record(0x80, 2, 0, 2, 30, "/usr/bin/job")},
		{"hour 24", Record(0x7f, 24, 0, 24, 30, "/usr/bin/job")},
		{"negative hour", Record(0x7f, -1, 0, 2, 30, "/usr/bin/job")},
		{"end before start", Record(0x7f, 5, 1, 4, 30, "/usr/bin/job")},
		{"interval 24", Record(0x7f, 0, 24, 23, 30, "/usr/bin/job")},
		{"minute 60", Record(0x7f, 2, 0, 2, 60, "/usr/bin/job")},
		{"negative minute", Record(0x7f, 2, 0, 2, -1, "/usr/bin/job")},
		{"empty command", Record(0x7f, 2, 0, 2, 30, "")},
		{"blank command", Record(0x7f, 2, 0, 2, 30, "  \t")},
		{"command with a line feed", Record(0x7f, 2, 0, 2, 30, "/usr/bin/job\n* * * * * root /bin/sh")},
		{"command with a carriage return", Record(0x7f, 2, 0, 2, 30, "/usr/bin/job\r")},
		{"line of 1024 characters", Record(0x3f, 0, 23, 22, 59, longest + "a")},
		{"command without its NUL", Record(0x7f, 2, 0, 2, 30, "")},
	};
	// the last case: a command that fills its buffer without a NUL
	RefusedCase &unterminated = cases[std::size(cases) - 1];
	memset(unterminated.record.szCommand, 'a', sizeof unterminated.record.szCommand);
	const std::string text = kHead + "0\t1\t*\t*\t*\troot\t/usr/bin/job\n";
	for (RefusedCase &c : cases) {
		SCOPED_TRACE(c.what);
		WriteFile(kCrontab, text);
		testkit::Syslog log;
		MOLBErrorSet(0);
		EXPECT_EQ(ZEPAScheduleSet(&c.record), -1);
		EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
		EXPECT_EQ(Crontab(), text);
		std::vector<std::string> messages = log.Messages();
		ASSERT_EQ(messages.size(), 1u);
		EXPECT_EQ(messages[0].find("ZEPAScheduleSet("), 0u);
		EXPECT_NE(messages[0].find("): time or command error " + std::to_string(c.record.startHour) +
		                           "," + std::to_string(c.record.minute) + "," +
		                           std::to_string(c.record.hourInterval) + "," +
		                           std::to_string(c.record.endHour) + ","),
		          std::string::npos)
			<< messages[0];
	}

	// The longest line that fits is written whole and found again.
	WriteFile(kCrontab, text);
	ZEPASCHEDULE record = Record(0x3f, 0, 23, 22, 59, longest);
	ASSERT_EQ(ZEPAScheduleSet(&record), 0);
	EXPECT_EQ(Crontab(), text + prefix + longest + "\n");
	ZEPASCHEDULE got = Sentinel();
	ASSERT_EQ(ZEPAScheduleGet(longest.c_str(), &got), 1);
	EXPECT_EQ(got.szCommand, longest);
	ASSERT_EQ(ZEPAScheduleRemove(longest.c_str()), 0);
	EXPECT_EQ(Crontab(), text);

	testkit::Syslog log;
	MOLBErrorSet(0);
	EXPECT_EQ(ZEPAScheduleSet(nullptr), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
	std::vector<std::string> messages = log.Messages();
	ASSERT_EQ(messages.size(), 1u);
	EXPECT_TRUE(testkit::IsSourceMessage(messages[0], "ZEPAScheduleSet(", "): PZEPASCHEDULE is NULL"));
}

TEST(Schedule, KeysThatWouldFindOtherLinesAreRefused)
{
	const std::string text = kHead + "0\t1\t*\t*\t*\troot\t/usr/bin/job\n";
	// An empty key matches the crontab's first line; one with a line break spans two; a
	// blank one's line would never be found again.
	for (const char *key : {(const char *)nullptr, "", " \t", "\n", "/usr/bin/job\n", "job\r"}) {
		SCOPED_TRACE(key ? key : "NULL");
		WriteFile(kCrontab, text);
		ZEPASCHEDULE got = Sentinel();
		MOLBErrorSet(0);
		EXPECT_EQ(ZEPAScheduleGet(key, &got), -1);
		EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
		EXPECT_TRUE(SameRecord(got, Sentinel()));
		MOLBErrorSet(0);
		EXPECT_EQ(ZEPAScheduleRemove(key), -1);
		EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
		MOLBErrorSet(0);
		EXPECT_EQ(ZEPACrontabUpdate(key, "1 1 * * * root /bin/true"), -1);
		EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
		EXPECT_EQ(Crontab(), text);
	}
	MOLBErrorSet(0);
	EXPECT_EQ(ZEPAScheduleGet("/usr/bin/job", nullptr), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
	MOLBErrorSet(0);
	EXPECT_EQ(ZEPACrontabUpdate("/usr/bin/job", "1 1 * * * root /bin/true\n* * * * * root x"), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
	EXPECT_EQ(Crontab(), text);
}

TEST(Schedule, UnreadableCrontabFailsAndStaysAsItWas)
{
	// No crontab at all.
	{
		testkit::Syslog log;
		ZEPASCHEDULE got = Sentinel();
		EXPECT_EQ(ZEPAScheduleGet("/usr/bin/job", &got), -1);
		EXPECT_TRUE(SameRecord(got, Sentinel()));
		ZEPASCHEDULE record = Record(0x7f, 2, 0, 2, 30, "/usr/bin/job");
		MOLBErrorSet(0);
		EXPECT_EQ(ZEPAScheduleSet(&record), -1);
		EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_OPEN);
		EXPECT_FALSE(testkit::Exists(kCrontab));
		std::vector<std::string> messages = log.Messages();
		ASSERT_EQ(messages.size(), 3u);
		EXPECT_TRUE(testkit::IsSourceMessage(messages[0], "ZEPAScheduleGet(",
		                                     "): fail to get schedule line from /etc/crontab"));
		EXPECT_TRUE(testkit::IsSourceMessage(messages[1], "crontab_update_crontab (",
		                                     ") Failed to get line in crontab (0x900)"));
		EXPECT_TRUE(testkit::IsSourceMessage(messages[2], "ZEPAScheduleSet(",
		                                     "): fail to set the schedule to /etc/crontab"));
	}
	// A line of the command too long for the line buffer.
	const std::string text = kHead + "0\t1\t*\t*\t*\troot\t/usr/bin/job " + std::string(1100, 'x') + "\n";
	WriteFile(kCrontab, text);
	ZEPASCHEDULE got = Sentinel();
	EXPECT_EQ(ZEPAScheduleGet("/usr/bin/job", &got), -1);
	ZEPASCHEDULE record = Record(0x7f, 2, 0, 2, 30, "/usr/bin/job");
	MOLBErrorSet(0);
	EXPECT_EQ(ZEPAScheduleSet(&record), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BUFFER_SMALL);
	EXPECT_EQ(Crontab(), text);
	// A FIFO in its place is refused at once, never waited on.
	testkit::NoHang guard(30);
	unlink(kCrontab);
	ASSERT_EQ(mkfifo(kCrontab, 0644), 0);
	got = Sentinel();
	EXPECT_EQ(ZEPAScheduleGet("/usr/bin/job", &got), -1);
	MOLBErrorSet(0);
	EXPECT_EQ(ZEPAScheduleSet(&record), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_OPEN);
	MOLBErrorSet(0);
	EXPECT_EQ(ZEPAScheduleRemove("/usr/bin/job"), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_OPEN);
	struct stat st;
	ASSERT_EQ(lstat(kCrontab, &st), 0);
	EXPECT_TRUE(S_ISFIFO(st.st_mode));
	unlink(kCrontab);
}

TEST(Schedule, DaemonIsToldOnlyOfAChange)
{
	WriteFile(kCrontab, kHead);
	ZEPASCHEDULE record = Record(0x7f, 2, 0, 2, 30, "/usr/bin/job");
	{
		FakeCrond crond;
		ASSERT_EQ(ZEPAScheduleSet(&record), 0);
		EXPECT_TRUE(crond.GotHup());
	}
	{
		FakeCrond crond;
		ASSERT_EQ(ZEPAScheduleRemove("/usr/bin/job"), 0);
		EXPECT_TRUE(crond.GotHup());
	}
	{
		FakeCrond crond;
		ASSERT_EQ(ZEPAScheduleRemove("/usr/bin/job"), 0);
		EXPECT_FALSE(crond.GotHup());
	}
	{
		FakeCrond crond;
		EXPECT_EQ(ZEPAScheduleSet(nullptr), -1);
		record.minute = 60;
		EXPECT_EQ(ZEPAScheduleSet(&record), -1);
		EXPECT_FALSE(crond.GotHup());
		record.minute = 30;
	}
	// No daemon running: the change stands, and the failed signal is logged.
	unlink(kPidFile);
	testkit::Syslog log;
	ASSERT_EQ(ZEPAScheduleSet(&record), 0);
	EXPECT_EQ(Crontab(), kHead + "30\t2\t*\t*\t*\troot\t/usr/bin/job\n");
	std::vector<std::string> messages = log.Messages();
	ASSERT_EQ(messages.size(), 1u);
	EXPECT_TRUE(testkit::IsSourceMessage(messages[0], "crontab_update_crontab (", ") Failed to hup crond"));
}

// Debian's cron runs in this sandbox as the appliance's would: root in /etc/passwd, a
// PAM policy for its jobs, its spool folder, and /etc/cron.d.
pid_t StartCron()
{
	WriteFile("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n"
	                         "backup:x:34:34:backup:/var/backups:/usr/sbin/nologin\n");
	WriteFile("/etc/group", "root:x:0:\nbackup:x:34:\n");
	testkit::MakeDirs("/etc/pam.d");
	WriteFile("/etc/pam.d/cron", "auth required pam_permit.so\n"
	                             "account required pam_permit.so\n"
	                             "session required pam_permit.so\n");
	testkit::MakeDirs("/var/spool/cron/crontabs");
	testkit::MakeDirs("/etc/cron.d");
	testkit::MakeDirs("/etc/cron.hourly");
	// A broken file beside ours shows that a parse error would be seen in the log.
	WriteFile("/etc/cron.d/zepa-broken", "1 2 3\n");
	unlink(kPidFile);
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
	posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
	char arg0[] = "cron", arg1[] = "-f", arg2[] = "-L", arg3[] = "15";
	char *argv[] = {arg0, arg1, arg2, arg3, nullptr};
	pid_t pid = -1;
	int rc = posix_spawn(&pid, "/usr/sbin/cron", &actions, nullptr, argv, environ);
	posix_spawn_file_actions_destroy(&actions);
	return rc == 0 ? pid : -1;
}

TEST(Schedule, DebianCronLoadsOurCrontabAndRunsIt)
{
	if (access("/usr/sbin/cron", X_OK) != 0)
		GTEST_SKIP() << "Debian's cron is not installed (scripts/setup)";
	testkit::NoHang guard(110);
	// The first minute that starts at least ten seconds from now.
	time_t now = time(nullptr);
	time_t target = (now + 10) / 60 * 60 + 60;
	struct tm when;
	localtime_r(&target, &when);

	WriteFile(kCrontab, kHead);
	// This weekday and another as a list, the hour alone; every hour as a range with a
	// step, every day; and one that never runs in the test's time, with both forms.
	int other = (when.tm_wday + 3) % 7;
	ZEPASCHEDULE records[] = {
		Record((1 << when.tm_wday) | (1 << other), when.tm_hour, 0, when.tm_hour, when.tm_min,
		       "/bin/touch /tmp/ran-today"),
		Record(0x7f, 0, 1, 23, when.tm_min, "/bin/touch /tmp/ran-hourly"),
		Record(1 << other, 0, 6, 23, (when.tm_min + 30) % 60, "/bin/touch /tmp/ran-never"),
		// Commands with '%', one after a backslash that cron reads as one.
		Record(0x7f, when.tm_hour, 0, when.tm_hour, when.tm_min, "/bin/date +%Y-%m-%d > /tmp/ran-date"),
		Record(0x7f, when.tm_hour, 0, when.tm_hour, when.tm_min,
		       R"(/bin/touch '/tmp/ran-a%b' '/tmp/ran-c\\%d')"),
	};
	for (ZEPASCHEDULE &r : records)
		ASSERT_EQ(ZEPAScheduleSet(&r), 0);
	std::string written = Crontab();

	testkit::Syslog log;
	pid_t cron = StartCron();
	ASSERT_GT(cron, 0);
	for (int i = 0; i < 100 && !testkit::Exists(kPidFile); i++)
		usleep(50000);
	ASSERT_TRUE(testkit::Exists(kPidFile));
	// A change while it runs reaches it through its pid file, and it carries on.
	records[2].minute = (records[2].minute + 1) % 60;
	ASSERT_EQ(ZEPAScheduleSet(&records[2]), 0);
	EXPECT_NE(Crontab(), written);

	const std::vector<std::string> ran = {"/tmp/ran-today", "/tmp/ran-hourly", "/tmp/ran-date",
	                                      "/tmp/ran-a%b", R"(/tmp/ran-c\%d)"};
	auto allRan = [&] {
		for (const std::string &path : ran)
			if (!testkit::Exists(path))
				return false;
		return true;
	};
	while (time(nullptr) < target + 20 && !allRan())
		usleep(200000);
	for (const std::string &path : ran)
		EXPECT_TRUE(testkit::Exists(path)) << path;
	char day[16];
	strftime(day, sizeof day, "%Y-%m-%d", &when);
	usleep(200000);
	EXPECT_EQ(ReadFile("/tmp/ran-date").value_or(""), std::string(day) + "\n");
	EXPECT_FALSE(testkit::Exists("/tmp/ran-never"));
	EXPECT_EQ(kill(cron, 0), 0) << "cron ended";
	kill(cron, SIGTERM);
	waitpid(cron, nullptr, 0);

	bool sawBroken = false;
	for (const std::string &m : log.Messages()) {
		if (m.find("zepa-broken") != std::string::npos) {
			sawBroken = true;
			continue;
		}
		EXPECT_EQ(m.find("ERROR"), std::string::npos) << m;
		EXPECT_EQ(m.find("Error"), std::string::npos) << m;
		EXPECT_EQ(m.find("rror ("), std::string::npos) << m;
	}
	EXPECT_TRUE(sawBroken) << "cron's parse errors did not reach the log";
}

// Whether Debian's cron loads /etc/crontab as it stands without a complaint; why not in
// why. Cron reads /etc/crontab before /etc/cron.d, so once the broken file there is
// reported, ours has been read.
bool CronLoadsCrontab(std::string &why)
{
	testkit::Syslog log;
	pid_t cron = StartCron();
	if (cron <= 0) {
		why = "cron did not start";
		return false;
	}
	bool sawBroken = false;
	for (int i = 0; i < 200 && !sawBroken; i++) {
		for (const std::string &m : log.Messages())
			sawBroken = sawBroken || m.find("zepa-broken") != std::string::npos;
		usleep(25000);
	}
	kill(cron, SIGTERM);
	waitpid(cron, nullptr, 0);
	// no signal of a later change may reach a process that took its number
	unlink(kPidFile);
	for (const std::string &m : log.Messages()) {
		if (m.find("zepa-broken") == std::string::npos &&
		    (m.find("ERROR") != std::string::npos || m.find("rror") != std::string::npos)) {
			why = m;
			return false;
		}
	}
	if (!sawBroken)
		why = "cron reported nothing";
	return sawBroken;
}

// A schedule's line is root's job line whose command is the schedule's, whole or with
// its arguments: a command that begins with it, a variable, another user's job and a
// comment that hold it are other lines, never read, replaced or removed.
TEST(Schedule, OnlyItsOwnLineIsTheSchedules)
{
	const struct {
		std::string line;
		const char *key;
		bool its; // else another line that holds the key
	} rows[] = {
		{"MAILTO=/usr/bin/job", "/usr/bin/job", false},
		{"MAILTO = /usr/bin/job", "/usr/bin/job", false},
		{"10 3 * * * backup /usr/bin/job-q --other-user", "/usr/bin/job-q", false},
		{"10 3 * * * root /usr/bin/job-q --other-user", "/usr/bin/job", false},
		{"20\t3\t*\t*\t*\troot\t/usr/zepa/bin/netbkp.sh set10", "/usr/zepa/bin/netbkp.sh set1", false},
		{"  # 0 1 * * * root /usr/bin/job", "/usr/bin/job", false},
		{"0 3 * * * root /usr/bin/job", "/usr/bin/job", true},
		{"0\t3\t*\t*\t*\troot\t/usr/bin/job --flag", "/usr/bin/job", true},
		{" 0 3 * * * root   /usr/bin/job \t", "/usr/bin/job", true},
		{"@daily root /usr/bin/job", "/usr/bin/job", true},
		{"0 3 * * * root /usr/zepa/bin/netbkp.sh set1", "/usr/zepa/bin/netbkp.sh set1 ", true},
	};
	const std::string other = "30\t4\t*\t*\t*\troot\t/usr/bin/other\n";
	for (const auto &r : rows) {
		SCOPED_TRACE(r.line + " / " + r.key);
		const std::string text = kHead + r.line + "\n" + other;
		const std::string line = std::string("40\t3\t*\t*\t*\troot\t") + r.key + "\n";
		const std::string set = r.its ? kHead + line + other : text + line;
		WriteFile(kCrontab, text);
		ZEPASCHEDULE got = Sentinel();
		if (!r.its) {
			EXPECT_EQ(ZEPAScheduleGet(r.key, &got), 0);
			ASSERT_EQ(ZEPAScheduleRemove(r.key), 0);
			EXPECT_EQ(Crontab(), text);
		}
		ZEPASCHEDULE record = Record(0x7f, 3, 0, 3, 40, r.key);
		ASSERT_EQ(ZEPAScheduleSet(&record), 0);
		EXPECT_EQ(Crontab(), set);
		ASSERT_EQ(ZEPAScheduleGet(r.key, &got), 1);
		EXPECT_EQ(got.minute, 40);
		ASSERT_EQ(ZEPAScheduleRemove(r.key), 0);
		EXPECT_EQ(Crontab(), r.its ? kHead + other : text);
	}
}

// Debian's cron reads a command of at most 998 bytes as the line holds it, from the byte
// after the blank that ends the user field to the line end: a '%' written as "\\%" counts
// two, blanks before and after it count, the time fields do not. A longer one makes it
// ignore the whole crontab, so such a schedule is refused and the file stays as it was,
// byte for byte; cron loads every line that was written.
TEST(Schedule, CommandsAroundCronsLimit)
{
	const bool haveCron = access("/usr/sbin/cron", X_OK) == 0;
	const std::string x987(987, 'x');
	std::string why;
	if (haveCron) {
		// The judge itself: one byte over the limit and cron ignores the file.
		WriteFile(kCrontab, kHead + "0\t3\t*\t*\t*\troot\t/bin/true " + x987 + "xx\n");
		ASSERT_FALSE(CronLoadsCrontab(why));
		EXPECT_NE(why.find("command too long"), std::string::npos) << why;
	}
	auto daily = [](const std::string &command) { return Record(0x7f, 3, 0, 3, 0, command); };
	const std::string percents(494, '%'), escaped(494 * 2, '%');
	struct {
		const char *what;
		ZEPASCHEDULE record;
		bool written;
	} rows[] = {
		{"998 bytes", daily("/bin/true x" + x987), true},
		{"999 bytes", daily("/bin/true xx" + x987), false},
		// the line's 1023 bytes bound it first
		{"the longest line", Record(0x3f, 0, 23, 22, 59, "/bin/touch " + x987.substr(7)), true},
		{"494 '%' written as 988 bytes", daily("/bin/true " + percents), true},
		{"one more byte before them", daily("/bin/true x" + percents), false},
		{"blanks before it", daily("  /bin/echo " + x987.substr(1)), true},
		{"one blank more before it", daily("   /bin/echo " + x987.substr(1)), false},
		{"a blank after it", daily("/bin/date " + x987 + " "), true},
		{"two blanks after it", daily("/bin/date " + x987 + "  "), false},
	};
	std::string now = kHead;
	WriteFile(kCrontab, now);
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		MOLBErrorSet(0);
		if (r.written) {
			ASSERT_EQ(ZEPAScheduleSet(&r.record), 0);
			ZEPASCHEDULE got = Sentinel();
			ASSERT_EQ(ZEPAScheduleGet(r.record.szCommand, &got), 1);
			EXPECT_EQ(got.minute, r.record.minute);
			now = Crontab();
		} else {
			EXPECT_EQ(ZEPAScheduleSet(&r.record), -1);
			EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
			EXPECT_EQ(Crontab(), now);
		}
	}
	// A line given whole is held to the same limit.
	MOLBErrorSet(0);
	EXPECT_EQ(ZEPACrontabUpdate("/bin/false", ("1 1 * * * root /bin/false " + x987 + "x").c_str()), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
	EXPECT_EQ(Crontab(), now);
	EXPECT_EQ(std::count(now.begin(), now.end(), '\n'), 4 + 5);
	EXPECT_TRUE(!haveCron || CronLoadsCrontab(why)) << why;
}

// A line whose command is the key whole is the key's line wherever it stands, before any
// line of the same command with arguments above it: get reads it, set replaces it and
// remove deletes it, and the line with arguments stays as it was.
TEST(Schedule, TheCommandsOwnLineComesBeforeOneWithArguments)
{
	const std::string netbkp = "/usr/zepa/bin/netbkp.sh", date = "/bin/date +\\%d";
	const struct {
		const char *key;
		std::string above, own, held; // held: the command as the set writes it
	} rows[] = {
		{"/usr/zepa/bin/netbkp.sh", "0\t3\t*\t*\t*\troot\t/usr/zepa/bin/netbkp.sh set1",
		 "10\t3\t*\t*\t*\troot\t/usr/zepa/bin/netbkp.sh", netbkp},
		{"/usr/zepa/bin/netbkp.sh", "@daily root /usr/zepa/bin/netbkp.sh  set1 set2",
		 " 10 3 * * * root   /usr/zepa/bin/netbkp.sh \t", netbkp},
		// as cron runs them: "\%" and a bare '%' alike
		{"/bin/date +%d", "0 3 * * * root /bin/date +%d > /tmp/day", "10 3 * * * root /bin/date +\\%d",
		 date},
		{"/bin/date +%d", "0 3 * * * root /bin/date +\\%d -u", "10 3 * * * root /bin/date +%d", date},
	};
	const std::string other = "30\t4\t*\t*\t*\troot\t/usr/bin/other\n";
	for (const auto &r : rows) {
		SCOPED_TRACE(r.above + " / " + r.own);
		const std::string head = kHead + r.above + "\n";
		WriteFile(kCrontab, head + r.own + "\n" + other);
		ZEPASCHEDULE got = Sentinel();
		ASSERT_EQ(ZEPAScheduleGet(r.key, &got), 1);
		EXPECT_EQ(got.minute, 10);
		ZEPASCHEDULE record = Record(0x7f, 5, 0, 5, 40, r.key);
		ASSERT_EQ(ZEPAScheduleSet(&record), 0);
		EXPECT_EQ(Crontab(), head + "40\t5\t*\t*\t*\troot\t" + r.held + "\n" + other);
		got = Sentinel();
		ASSERT_EQ(ZEPAScheduleGet(r.key, &got), 1);
		EXPECT_EQ(got.minute, 40);
		ASSERT_EQ(ZEPAScheduleRemove(r.key), 0);
		EXPECT_EQ(Crontab(), head + other);
	}
	// Below it, the line with arguments is the one taken only when no line is the key's
	// whole: the first line of the key whole wins over a later one too.
	const std::string two = kHead + "10 3 * * * root /usr/bin/job\n" + "0 3 * * * root /usr/bin/job -a\n" +
	                        "20 3 * * * root /usr/bin/job\n";
	WriteFile(kCrontab, two);
	ASSERT_EQ(ZEPAScheduleRemove("/usr/bin/job"), 0);
	EXPECT_EQ(Crontab(), kHead + "0 3 * * * root /usr/bin/job -a\n" + "20 3 * * * root /usr/bin/job\n");
}

// Two sets whose commands differ in a last digit keep a schedule each, whichever came
// first, through sets, changes and removals; and cron loads what they leave, the other
// programs' lines included.
TEST(Schedule, SetOneAndSetTenKeepTheirOwnLines)
{
	// Other programs' lines that hold the commands stay as they are.
	const std::string head = kHead + "MAILTO=/usr/zepa/bin/netbkp.sh set1\n"
	                                 "10 3 * * * backup /usr/zepa/bin/netbkp.sh set1 --other-user\n";
	const std::string set1 = "/usr/zepa/bin/netbkp.sh set1", set10 = "/usr/zepa/bin/netbkp.sh set10";
	auto line = [](int minute, const std::string &command) {
		return std::to_string(minute) + "\t3\t*\t*\t*\troot\t" + command + "\n";
	};
	for (bool tenFirst : {true, false}) {
		SCOPED_TRACE(tenFirst ? "set10 first" : "set1 first");
		WriteFile(kCrontab, head);
		ZEPASCHEDULE one = Record(0x7f, 3, 0, 3, 40, set1), ten = Record(0x7f, 3, 0, 3, 20, set10);
		ASSERT_EQ(ZEPAScheduleSet(tenFirst ? &ten : &one), 0);
		ASSERT_EQ(ZEPAScheduleSet(tenFirst ? &one : &ten), 0);
		auto both = [&](int m1, int m10) {
			return head + (tenFirst ? line(m10, set10) + line(m1, set1) : line(m1, set1) + line(m10, set10));
		};
		EXPECT_EQ(Crontab(), both(40, 20));
		std::string why;
		EXPECT_TRUE(access("/usr/sbin/cron", X_OK) != 0 || CronLoadsCrontab(why)) << why;
		for (const auto &[command, minute] : {std::pair{set1, 40}, std::pair{set10, 20}}) {
			ZEPASCHEDULE got = Sentinel();
			ASSERT_EQ(ZEPAScheduleGet(command.c_str(), &got), 1) << command;
			EXPECT_EQ(got.minute, minute) << command;
			EXPECT_EQ(got.szCommand, command);
		}
		one.minute = 45;
		ASSERT_EQ(ZEPAScheduleSet(&one), 0);
		EXPECT_EQ(Crontab(), both(45, 20));
		ten.minute = 25;
		ASSERT_EQ(ZEPAScheduleSet(&ten), 0);
		EXPECT_EQ(Crontab(), both(45, 25));
		ASSERT_EQ(ZEPAScheduleRemove(set1.c_str()), 0);
		EXPECT_EQ(Crontab(), head + line(25, set10));
		ASSERT_EQ(ZEPAScheduleRemove(set1.c_str()), 0);
		EXPECT_EQ(Crontab(), head + line(25, set10));
		ASSERT_EQ(ZEPAScheduleSet(&one), 0);
		ASSERT_EQ(ZEPAScheduleRemove(set10.c_str()), 0);
		EXPECT_EQ(Crontab(), head + line(45, set1));
	}
}

// Whether /proc/locks shows a process waiting for the flock of the file (device and inode
// as lstat gives them): "N: -> FLOCK  ADVISORY  WRITE PID MAJ:MIN:INODE 0 EOF".
bool FlockWaitedFor(const struct stat &st)
{
	char id[64];
	snprintf(id, sizeof id, "%02x:%02x:%llu ", major(st.st_dev), minor(st.st_dev),
	         static_cast<unsigned long long>(st.st_ino));
	std::ifstream locks("/proc/locks");
	for (std::string line; std::getline(locks, line);)
		if (line.find("-> FLOCK") != std::string::npos && line.find(id) != std::string::npos)
			return true;
	return false;
}

// Holds a schedule set just before the rename of its new crontab: tells the test it is
// there, then waits until another process waits for the crontab's lock (3 s at most).
int HoldAtRename(const char *, const char *szPath)
{
	struct stat st;
	if (strcmp(szPath, kCrontab) != 0 || stat(szPath, &st) != 0)
		return 0;
	close(open("/tmp/set-at-rename", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
	for (int i = 0; i < 300 && !FlockWaitedFor(st); i++)
		usleep(10000);
	return 0;
}

// The update's clean-up of obsolete crontab lines beside a schedule set that is about to
// rename its new crontab into place: the clean-up waits for the crontab's lock, and both
// stand, the set's change and the removed line.
TEST(Schedule, UpdateCleanUpBesideASetAtItsRename)
{
	testkit::NoHang guard(60);
	const std::string job = "30\t2\t*\t*\t*\troot\t/usr/bin/job\n";
	WriteFile(kCrontab, kHead + "0 3 * * * root /usr/bin/vacuumdb -a\n" + job, 0640);
	unlink("/tmp/set-at-rename");
	pid_t pid = fork();
	ASSERT_GE(pid, 0);
	if (pid == 0) {
		molb::SetRenameWatch(HoldAtRename);
		ZEPASCHEDULE s = Record(0x7f, 2, 0, 2, 45, "/usr/bin/job");
		_exit(ZEPAScheduleSet(&s) == 0 ? 0 : 1);
	}
	for (int i = 0; i < 1000 && !testkit::Exists("/tmp/set-at-rename"); i++)
		usleep(10000);
	EXPECT_TRUE(testkit::Exists("/tmp/set-at-rename"));
	EXPECT_EQ(UPDTUpdateConfig(), 0);
	int status = -1;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
	EXPECT_EQ(Crontab(), kHead + "45\t2\t*\t*\t*\troot\t/usr/bin/job\n");
	struct stat st;
	ASSERT_EQ(stat(kCrontab, &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0640u);
	unlink("/tmp/set-at-rename");
}

// Runs this program as the schedule writer under strace with the given options; its exit
// status, or -1 when a signal ended it.
int TracedChange(const std::string &op, const std::vector<std::string> &options)
{
	const std::string self = testkit::Self();
	if (self.empty())
		return -2;
	return testkit::RunTraced(options, self, {{"ZEPA_SCHEDULE_CHANGE", op}});
}

// A schedule added, changed or removed, killed at each of its file calls in turn: the
// crontab is the old one or the new one, whole, and Debian's cron loads it, its own
// lines included (a crontab cut before its last line end is ignored whole).
TEST(Schedule, KilledChangesLeaveACrontabCronLoads)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the writer";
#endif
	if (access("/usr/sbin/cron", X_OK) != 0)
		GTEST_SKIP() << "Debian's cron is not installed (scripts/setup)";
	const std::string job = "30\t2\t*\t*\t*\troot\t/usr/bin/job\n";
	const std::string other = "0\t4\t*\t*\t*\troot\t/usr/bin/other\n";
	const std::string before = kHead + job + other;
	// The job's own line below one of it with arguments: the change takes the own line.
	const std::string args = "0\t3\t*\t*\t*\troot\t/usr/bin/job -a\n";
	const struct {
		const char *op;
		std::string before, after;
	} cases[] = {
		{"add", before, before + "5\t1\t*\t*\t*\troot\t/usr/bin/added\n"},
		{"change", before, kHead + "45\t2\t*\t*\t*\troot\t/usr/bin/job\n" + other},
		{"remove", before, kHead + other},
		{"change", kHead + args + job + other, kHead + args + "45\t2\t*\t*\t*\troot\t/usr/bin/job\n" + other},
		{"remove", kHead + args + job + other, kHead + args + other},
	};
	// The judge itself: a line without its line end makes cron ignore the file.
	std::string why;
	WriteFile(kCrontab, before + "5\t1\t*\t*\t*\troot\t/usr/bin/added");
	ASSERT_FALSE(CronLoadsCrontab(why));
	EXPECT_NE(why.find("newline"), std::string::npos) << why;
	std::map<std::string, bool> judged;
	auto loads = [&](const std::string &text) {
		auto it = judged.find(text);
		if (it == judged.end()) {
			std::string reason;
			it = judged.emplace(text, CronLoadsCrontab(reason)).first;
			EXPECT_TRUE(it->second) << reason << "\n" << text;
		}
		return it->second;
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.op + std::string(c.before == before ? "" : " below a line with arguments"));
		unlink(kPidFile);
		WriteFile(kCrontab, c.before);
		ASSERT_EQ(TracedChange(c.op, {"-o", "/tmp/change.trace", "-e", "trace=%file,%desc"}), 0);
		ASSERT_EQ(Crontab(), c.after);
		const std::vector<testkit::TracedStop> stops = testkit::TracedStops(
			ReadFile("/tmp/change.trace").value_or(""), "/zepa-sweep-begins", "/zepa-sweep-ends");
		ASSERT_GT(stops.size(), 10u);
		int killed = 0;
		for (const testkit::TracedStop &at : stops) {
			SCOPED_TRACE("killed at " + at.call + " #" + std::to_string(at.nth));
			WriteFile(kCrontab, c.before);
			const int rc = TracedChange(c.op, {"-o", "/dev/null", "-e", "trace=" + at.call, "-e",
			                                   "inject=" + at.call + ":signal=KILL:when=" +
			                                       std::to_string(at.nth)});
			EXPECT_TRUE(rc == -1 || rc == 0) << rc;
			killed += rc == -1;
			const std::string now = Crontab();
			EXPECT_TRUE(now == c.before || now == c.after) << now;
			loads(now);
			// What the kill left keeps the next change from nothing. (A second removal
			// once the own line is gone would take the line with arguments.)
			if (c.before == before || now == c.before) {
				ASSERT_EQ(TracedChange(c.op, {"-o", "/dev/null"}), 0);
				EXPECT_EQ(Crontab(), c.after);
			}
		}
		EXPECT_GT(killed, static_cast<int>(stops.size() / 2));
		loads(c.after);
	}
}

// A crontab that an older build left without its last line end is mended by the next
// change of any schedule, so that cron reads it again.
TEST(Schedule, ChangeMendsACrontabWithoutItsLastLineEnd)
{
	const std::string job = "30\t2\t*\t*\t*\troot\t/usr/bin/job\n";
	const std::string torn = kHead + job + "0\t4\t*\t*\t*\troot\t/usr/bin/other";
	ZEPASCHEDULE record = Record(0x7f, 2, 0, 2, 45, "/usr/bin/job");
	ZEPASCHEDULE added = Record(0x7f, 1, 0, 1, 5, "/usr/bin/added");
	const struct {
		const char *what;
		std::function<int()> change;
		std::string after;
	} rows[] = {
		{"a change", [&] { return ZEPAScheduleSet(&record); },
		 kHead + "45\t2\t*\t*\t*\troot\t/usr/bin/job\n0\t4\t*\t*\t*\troot\t/usr/bin/other\n"},
		{"a removal", [] { return ZEPAScheduleRemove("/usr/bin/job"); },
		 kHead + "0\t4\t*\t*\t*\troot\t/usr/bin/other\n"},
		{"an add", [&] { return ZEPAScheduleSet(&added); },
		 torn + "\n5\t1\t*\t*\t*\troot\t/usr/bin/added\n"},
		{"the last line changed", [] {
			 ZEPASCHEDULE last = Record(0x7f, 4, 0, 4, 1, "/usr/bin/other");
			 return ZEPAScheduleSet(&last);
		 },
		 kHead + job + "1\t4\t*\t*\t*\troot\t/usr/bin/other\n"},
		{"the last line removed", [] { return ZEPAScheduleRemove("/usr/bin/other"); }, kHead + job},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.what);
		WriteFile(kCrontab, torn, 0600);
		ASSERT_EQ(r.change(), 0);
		EXPECT_EQ(Crontab(), r.after);
		struct stat st;
		ASSERT_EQ(stat(kCrontab, &st), 0);
		EXPECT_EQ(st.st_mode & 07777, 0600u);
	}
}

// The copies of the crontab left beside it.
int CrontabTemporaries()
{
	int n = 0;
	for (const std::string &name : testkit::ListDir("/etc"))
		n += name.rfind("crontab.", 0) == 0;
	return n;
}

// What is planted at the crontab's name (a FIFO, a link to another of root's files, a
// folder) is neither waited on, read through nor replaced by the update's clean-up: it
// says it failed, and the name holds what it held.
TEST(Schedule, UpdateCleanUpLeavesWhatIsPlantedAtTheCrontab)
{
	const std::string secret = "root:$6$hash:1\n0 3 * * * root /usr/bin/vacuumdb -a\n";
	WriteFile("/etc/other-file", secret, 0600);
	const struct {
		const char *what;
		std::function<int()> plant;
		mode_t type;
	} rows[] = {
		{"a FIFO", [] { return mkfifo(kCrontab, 0644); }, S_IFIFO},
		{"a link to another file", [] { return symlink("/etc/other-file", kCrontab); }, S_IFLNK},
		{"a folder", [] { return mkdir(kCrontab, 0755); }, S_IFDIR},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.what);
		ASSERT_EQ(r.plant(), 0);
		testkit::Syslog syslog;
		const int rc = testkit::InChild([] { return UPDTUpdateConfig() == 0 ? 0 : 1; }, 30);
		EXPECT_LT(rc, 200) << "ended by signal " << rc - 200;
		struct stat st;
		ASSERT_EQ(lstat(kCrontab, &st), 0);
		EXPECT_EQ(st.st_mode & S_IFMT, r.type);
		EXPECT_EQ(ReadFile("/etc/other-file"), secret);
		bool said = false;
		for (const std::string &m : syslog.Messages())
			said = said || m.find("Failed to remove vacuumdb from crontab.") != std::string::npos;
		EXPECT_TRUE(said);
		EXPECT_EQ(CrontabTemporaries(), 0);
		if (r.type == S_IFDIR)
			rmdir(kCrontab);
		else
			unlink(kCrontab);
		EXPECT_FALSE(testkit::Exists(kCrontab));
	}
	// A crontab with a second name is a crontab still: cleaned, as the schedules change it.
	WriteFile(kCrontab, kHead + "0 3 * * * root /usr/bin/vacuumdb -a\n");
	ASSERT_EQ(link(kCrontab, "/etc/crontab-second-name"), 0);
	EXPECT_EQ(UPDTUpdateConfig(), 0);
	EXPECT_EQ(Crontab(), kHead);
	unlink("/etc/crontab-second-name");
	unlink("/etc/other-file");
}

// Anyone who may read the crontab may flock it: a reader that holds it and never lets go
// holds up a schedule change and the update's clean-up by the bounded wait, no longer. The
// change then fails, the crontab as it was (it could lose another writer's change); the
// clean-up, the update's alone, goes on; once the reader lets go the change is made.
TEST(Schedule, ChangesBesideAReaderThatHoldsTheCrontabsLock)
{
	testkit::NoHang guard(100);
	const std::string old = kHead + "0 3 * * * root /usr/bin/vacuumdb -a\n";
	WriteFile(kCrontab, old, 0644);
	ZEPASCHEDULE s = Record(0x7f, 2, 0, 2, 45, "/usr/bin/job");
	struct timespec t0, t1;
	{
		testkit::HeldLock reader(kCrontab, false);
		clock_gettime(CLOCK_MONOTONIC, &t0);
		MOLBErrorSet(0);
		EXPECT_EQ(ZEPAScheduleSet(&s), -1);
		EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_LOCK);
		EXPECT_EQ(Crontab(), old);
		EXPECT_EQ(UPDTUpdateConfig(), 0);
		clock_gettime(CLOCK_MONOTONIC, &t1);
		EXPECT_EQ(Crontab(), kHead);
		// one bounded wait for the set, one for the clean-up's first command, none after
		EXPECT_LT(t1.tv_sec - t0.tv_sec, 35);
	}
	EXPECT_EQ(ZEPAScheduleSet(&s), 0);
	EXPECT_EQ(Crontab(), kHead + "45\t2\t*\t*\t*\troot\t/usr/bin/job\n");
	EXPECT_EQ(CrontabTemporaries(), 0);
}

// The update killed while its mv of the cleaned crontab runs: the mv goes on without it,
// and a schedule set that came meanwhile must not be overwritten by it. The crontab's
// lock stays held by the commands the clean-up started until they end.
TEST(Schedule, CleanUpKilledDuringItsMoveLosesNoLaterSet)
{
	testkit::NoHang guard(60);
	testkit::MakeDirs("/tmp/slow-bin");
	// An mv that says it has begun, then takes a second.
	WriteFile("/tmp/slow-bin/mv", "#!/bin/sh\n: > /tmp/mv-begun\nsleep 1\n/bin/mv \"$@\"\nrm /tmp/mv-begun\n", 0755);
	WriteFile(kCrontab, kHead + "0 3 * * * root /usr/bin/vacuumdb -a\n", 0644);
	unlink("/tmp/mv-begun");
	pid_t pid = fork();
	ASSERT_GE(pid, 0);
	if (pid == 0) {
		setenv("PATH", ("/tmp/slow-bin:" + std::string(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")).c_str(), 1);
		_exit(UPDTUpdateConfig() == 0 ? 0 : 1);
	}
	for (int i = 0; i < 1000 && !testkit::Exists("/tmp/mv-begun"); i++)
		usleep(10000);
	ASSERT_TRUE(testkit::Exists("/tmp/mv-begun"));
	kill(pid, SIGKILL);
	waitpid(pid, nullptr, 0);
	ZEPASCHEDULE s = Record(0x7f, 2, 0, 2, 45, "/usr/bin/job");
	ASSERT_EQ(ZEPAScheduleSet(&s), 0);
	// the orphaned mv ends within its second
	for (int i = 0; i < 300 && testkit::Exists("/tmp/mv-begun"); i++)
		usleep(10000);
	EXPECT_FALSE(testkit::Exists("/tmp/mv-begun"));
	const std::string set = "45\t2\t*\t*\t*\troot\t/usr/bin/job\n";
	const std::string now = Crontab();
	EXPECT_TRUE(now == kHead + set || now == kHead + "0 3 * * * root /usr/bin/vacuumdb -a\n" + set) << now;
	EXPECT_EQ(CrontabTemporaries(), 0);
	unlink("/tmp/slow-bin/mv");
	rmdir("/tmp/slow-bin");
}

// The update's configuration steps killed at each of their calls, the crontab clean-up's
// lock, reads, commands (started and waited for) and renames among them: the crontab is
// the old one or the cleaned one, whole, cron loads it, and the next run cleans it and
// leaves no copy beside it.
TEST(Schedule, CleanUpKilledAtEachCall)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the update";
#endif
	const bool haveCron = access("/usr/sbin/cron", X_OK) == 0;
	const std::string job = "30\t2\t*\t*\t*\troot\t/usr/bin/job\n";
	const std::string before = kHead + "0 3 * * * root /usr/bin/vacuumdb -a\n" + job +
	                           "5 * * * * root /bin/rm -f /var/log/*.html\n";
	const std::string after = kHead + job;
	WriteFile(kCrontab, before);
	ASSERT_EQ(TracedChange("clean", {"-o", "/tmp/clean.trace", "-e", "trace=%file,%desc,%process"}), 0);
	ASSERT_EQ(Crontab(), after);
	std::vector<testkit::TracedStop> stops = testkit::TracedStops(
		ReadFile("/tmp/clean.trace").value_or(""), "/zepa-sweep-begins", "/zepa-sweep-ends");
	unlink("/tmp/clean.trace");
	ASSERT_GT(stops.size(), 10u);
	std::map<std::string, bool> judged;
	int killed = 0;
	const int stride = testkit::KillPointStride();
	for (size_t i = 0; i < stops.size(); i += static_cast<size_t>(stride)) {
		const testkit::TracedStop &at = stops[i];
		SCOPED_TRACE("killed at " + at.call + " #" + std::to_string(at.nth));
		WriteFile(kCrontab, before);
		const int rc = TracedChange("clean", testkit::KillOptions(at));
		killed += rc == -1;
		// a command the kill left running ends within moments
		usleep(50000);
		const std::string now = Crontab();
		EXPECT_TRUE(now == before || now == after ||
		            now == kHead + job + "5 * * * * root /bin/rm -f /var/log/*.html\n")
			<< now;
		if (haveCron && !judged.count(now)) {
			std::string why;
			judged[now] = CronLoadsCrontab(why);
			EXPECT_TRUE(judged[now]) << why;
		}
		ASSERT_EQ(TracedChange("clean", {"-o", "/dev/null"}), 0);
		EXPECT_EQ(Crontab(), after);
		EXPECT_EQ(CrontabTemporaries(), 0);
	}
	EXPECT_GT(killed, 0);
}

} // namespace
