#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

// The library's files are named by the build; this one names itself.
#ifndef MOLB_SOURCE
#define MOLB_SOURCE "error_test"
#endif
#include "error_state.h"
#include "molb_error.h"
#include "testkit.h"

// Recursion whose frames cannot be folded away, to build a stack deeper than 64;
// outside the anonymous namespace so that backtrace_symbols can name it.
__attribute__((noinline)) int Deep(int n)
{
	if (n == 0) {
		MOLBErrorSetEx(MOLB_ERR_READ, "deep", n);
		return 0;
	}
	int r = Deep(n - 1);
	asm volatile("" ::: "memory");
	return r + 1;
}

namespace {

std::string CapturePrint()
{
	fflush(stdout);
	int saved = dup(1);
	FILE *tmp = tmpfile();
	dup2(fileno(tmp), 1);
	MOLBErrorBacktracePrint();
	fflush(stdout);
	dup2(saved, 1);
	close(saved);
	rewind(tmp);
	std::string out;
	char buf[4096];
	size_t n;
	while ((n = fread(buf, 1, sizeof buf, tmp)) > 0)
		out.append(buf, n);
	fclose(tmp);
	return out;
}

TEST(ErrorState, StartsClearAndPrintsNothing)
{
	EXPECT_EQ(MOLBErrorGet(), 0);
	EXPECT_EQ(MOLBErrorGetFile(), nullptr);
	EXPECT_EQ(MOLBErrorGetLine(), 0);
	EXPECT_EQ(CapturePrint(), "");
}

TEST(ErrorState, CodeStaysUntilTheNextFailure)
{
	MOLBErrorSet(0x0A00);
	EXPECT_EQ(MOLBErrorGet(), 0x0A00);
	EXPECT_EQ(MOLBError, 0x0A00);
	EXPECT_EQ(MOLBErrorGetFile(), nullptr);
	EXPECT_EQ(MOLBErrorGetLine(), 0);

	static const char kFile[] = "string_join";
	MOLBErrorSetEx(0x0D00, kFile, 42);
	EXPECT_EQ(MOLBErrorGet(), 0x0D00);
	EXPECT_EQ(MOLBErrorGetFile(), kFile); // the pointer itself, not a copy
	EXPECT_EQ(MOLBErrorGetLine(), 42);

	MOLBErrorSet(0x0200);
	EXPECT_EQ(MOLBErrorGetFile(), nullptr);
	EXPECT_EQ(MOLBErrorGetLine(), 0);
}

TEST(ErrorState, SettersKeepErrno)
{
	errno = EACCES;
	MOLBErrorSet(0x0300);
	EXPECT_EQ(errno, EACCES);
	errno = ENOSPC;
	MOLBErrorSetEx(0x2900, "x", 1);
	EXPECT_EQ(errno, ENOSPC);
}

// A logged failure: the message with the source name and the line of the check, the
// code set at that same line, errno as the message saw it, and the failure value.
TEST(ErrorState, LoggedFailureNamesTheLineOfTheCheck)
{
	testkit::Syslog log;
	errno = ENOENT;
	int line = __LINE__ + 1;
	int rc = MOLB_LOG_ERROR(LOG_DEBUG, MOLB_ERR_OPEN, "%s:%d Failed to open %s, errno=%m",
	                        "/x");
	EXPECT_EQ(rc, -1);
	EXPECT_EQ(errno, ENOENT);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_OPEN);
	EXPECT_STREQ(MOLBErrorGetFile(), "error_test");
	EXPECT_EQ(MOLBErrorGetLine(), line);
	// A message that names another source and line (a caller's) keeps this file's state.
	EXPECT_EQ(MOLB_LOG_ERROR_AS("backup_conf_set", 7, LOG_ERR, MOLB_ERR_STAT, "%s:%d Failed"), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_STAT);
	EXPECT_EQ(MOLBErrorGetLine(), __LINE__ - 2);
	std::vector<testkit::Syslog::Line> lines = log.Lines();
	ASSERT_EQ(lines.size(), 2u);
	EXPECT_EQ(lines[0].priority & 7, LOG_DEBUG);
	EXPECT_EQ(lines[0].message, "error_test:" + std::to_string(line) +
	                                " Failed to open /x, errno=No such file or directory");
	EXPECT_EQ(lines[1].priority & 7, LOG_ERR);
	EXPECT_EQ(lines[1].message, "backup_conf_set:7 Failed");
}

TEST(ErrorState, BacktraceNamesTheCaller)
{
	Deep(3);
	std::string out = CapturePrint();
	// Innermost first: the capture itself, then the setter, then the test's frames.
	EXPECT_NE(out.find("MOLBErrorBacktraceCapture"), std::string::npos) << out;
	size_t deep = out.find("Deep");
	ASSERT_NE(deep, std::string::npos) << out;
	EXPECT_LT(out.find("MOLBErrorSetEx"), deep);
}

TEST(ErrorState, OnlyTheLatestStackIsKept)
{
	Deep(100);
	std::string deep = CapturePrint();
	size_t lines = std::count(deep.begin(), deep.end(), '\n');
	EXPECT_EQ(lines, 64u); // at most the 64 innermost frames

	MOLBErrorSet(0x0100);
	std::string shallow = CapturePrint();
	EXPECT_EQ(shallow.find("Deep"), std::string::npos);
	EXPECT_LT(std::count(shallow.begin(), shallow.end(), '\n'), 64);
}

// What a clean-up sets while a failure is kept is gone afterwards: the code, its source
// and line and its call stack are the failure's again, also with a keeper inside another.
TEST(ErrorState, KeptFailureOutlivesTheCleanUp)
{
	static const char kFile[] = "group_set";
	Deep(3);
	MOLBErrorSetEx(MOLB_ERR_GROUP_EXISTS, kFile, 7);
	const std::string stack = CapturePrint();
	{
		MOLBErrorKept outer;
		MOLBErrorSetEx(MOLB_ERR_IO, "bdb_close", 20);
		{
			MOLBErrorKept inner;
			errno = ENOENT;
			Deep(2);
		}
		EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_IO);
		EXPECT_EQ(errno, ENOENT) << "the clean-up's errno stays for the log";
	}
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_GROUP_EXISTS);
	EXPECT_EQ(MOLBErrorGetFile(), kFile);
	EXPECT_EQ(MOLBErrorGetLine(), 7);
	EXPECT_EQ(CapturePrint(), stack);

	// nothing set meanwhile: nothing changes
	{
		MOLBErrorKept kept;
	}
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_GROUP_EXISTS);
	EXPECT_EQ(CapturePrint(), stack);
}

TEST(ErrorState, BacktraceLogReachesSyslogWithoutConsole)
{
	testkit::Syslog log; // the sandbox has no /dev/console
	ASSERT_FALSE(testkit::Exists("/dev/console"));
	MOLBErrorSetEx(0x0900, "file_get_key_value", 7);
	MOLBErrorBacktraceLog();
	std::vector<testkit::Syslog::Line> lines = log.Lines();
	std::string printed = CapturePrint();
	// One syslog line per captured frame, each the symbol line and its "\n".
	ASSERT_EQ(lines.size(), (size_t)std::count(printed.begin(), printed.end(), '\n'));
	std::string joined;
	for (const testkit::Syslog::Line &l : lines) {
		EXPECT_EQ(l.priority & 7, 3); // LOG_ERR
		joined += l.message;
	}
	EXPECT_EQ(joined, printed);
}

} // namespace
