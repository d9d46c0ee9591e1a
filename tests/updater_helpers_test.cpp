// The update program's own helpers, called in the test's process: shell quoting and
// commands, the failure helper, version comparison, the exit-code keys and the partition
// locks.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "appliance.h"
#include "testkit.h"
#include "updater.h"

namespace {

namespace ap = testkit::appliance;

TEST(UpdaterShell, QuotedWordsReachTheCommandUnchanged)
{
	const std::string words[] = {
		"", "plain", "with space", "it's", "'", "''", "$(touch /tmp/pwned)", "`id`",
		"a\"b", "back\\slash", "semi;colon", "new\nline", "*", "-n", "/volume1/upd@te",
	};
	for (const auto &word : words) {
		SCOPED_TRACE(word);
		testkit::WriteFile("/tmp/expected", word);
		std::string cmd = "printf %s " + UPDTShellQuote(word) + " | cmp -s - /tmp/expected";
		EXPECT_EQ(UPDTExecute(cmd.c_str()), 0);
	}
	EXPECT_FALSE(testkit::Exists("/tmp/pwned"));
}

TEST(UpdaterShell, ExecuteReportsEveryFailure)
{
	testkit::Syslog log;
	EXPECT_EQ(UPDTExecute(nullptr), -1);
	EXPECT_EQ(UPDTExecute("true"), 0);
	EXPECT_EQ(UPDTExecute("exit 3"), -1);
	// A command ended by a signal did not finish: a failure too.
	EXPECT_EQ(UPDTExecute("kill -TERM $$"), -1);
	std::vector<std::string> lines;
	for (auto m : log.Messages()) {
		size_t open = m.find('('), close = m.find(')');
		if (open != std::string::npos && close != std::string::npos)
			m.replace(open + 1, close - open - 1, "N");
		lines.push_back(m);
	}
	std::vector<std::string> want = {
		"UPDTExecute(N): failed to execute cmd=[exit 3], ret = 3",
		"UPDTExecute(N): failed to execute cmd=[kill -TERM $$], ret = 15",
	};
	EXPECT_EQ(lines, want);
}

// The failure helper's line is the caller's text at error level; the caller still sees
// the errno of its failure, also through "%m".
TEST(UpdaterFail, LogsTheTextAtErrorLevelAndKeepsErrno)
{
	testkit::Syslog log;
	errno = EROFS;
	EXPECT_EQ(UPDTFail("%s(%d): fail to open %s, errno = %d", "UPDTProbe", 7, "/dev/mtd9", errno),
	          -1);
	EXPECT_EQ(errno, EROFS);
	EXPECT_EQ(UPDTFail("%s:%d message:%m", UPDT_SOURCE, 8), -1);
	EXPECT_EQ(errno, EROFS);
	std::vector<testkit::Syslog::Line> lines = log.Lines();
	ASSERT_EQ(lines.size(), 2u);
	for (const auto &line : lines)
		EXPECT_EQ(line.priority & LOG_PRIMASK, LOG_ERR) << line.message;
	EXPECT_EQ(lines[0].message,
	          "UPDTProbe(7): fail to open /dev/mtd9, errno = " + std::to_string(EROFS));
	EXPECT_EQ(lines[1].message, std::string("updater:8 message:") + strerror(EROFS));
}

TEST(UpdaterVersion, ComparedPartByPart)
{
	struct Case {
		const char *a, *b;
		int result;
	} cases[] = {
		{"2.0.1", "2.0.1", 0},  {"2.0.10", "2.0.9", 1}, {"2.0", "2.0.0", -1},
		{"", "1", -1},          {"1", "", 1},           {"", "", 0},
		{"2.rc", "2.beta", 1},  {"2.alpha", "2.BETA", -1}, {"2.rc", "2.0", -1},
		{"2.x", "2.0", 0},      {nullptr, "1", 0},      {"1", nullptr, 0},
		// Only the first 32 characters count.
		{"1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.12", "1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.13", -1},
		{"1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.2", "1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.3", 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.a ? c.a : "NULL") + " vs " + (c.b ? c.b : "NULL"));
		EXPECT_EQ(UPDTCompareVersion(c.a, c.b), c.result);
	}
}

TEST(UpdaterExitCodes, EachCodeHasItsKey)
{
	const char *const want[] = {
		"upgrade_success", "error_dirop", "error_dirop", "error_dirop",
		"error_bootmediaop", "error_bootmediaop", "error_read_ver", "error_read_patch_ver",
		"error_read_mod", "error_read_patch_mod", "error_version", "error_model",
		"error_company", "error_patch", "error_update_unknown", "error_update_unknown",
		"error_update_unknown", "error_update_unknown", "error_update_unknown",
		"error_update_unknown", "error_update_unknown", "error_update_unknown",
		"error_update_unknown", "error_memory", "error_reboot",
	};
	static_assert(std::size(want) == UPDT_EXIT_CODES);
	for (int code = 0; code < UPDT_EXIT_CODES; code++)
		EXPECT_STREQ(gUpdateErrorKey[code], want[code]) << code;
}

// Written in place like the progress file, without a line end.
TEST(UpdaterMessage, WrittenInPlace)
{
	const std::string old = "extramsg=\"an older and longer text\"\n", now = "extramsg=\"short\"";
	testkit::WriteFile("/tmp/update.message", old);
	EXPECT_EQ(UPDTSetMessage("extramsg", "short"), 0);
	EXPECT_EQ(testkit::ReadFile("/tmp/update.message").value_or(""), now + old.substr(now.size()));
	EXPECT_EQ(UPDTSetMessage("extramsg", std::string(2000, 'x').c_str()), 0);
	EXPECT_EQ(testkit::ReadFile("/tmp/update.message").value_or("").size(), 1023u);
}

// A user's process swaps the status files for links to root's files, a FIFO, a file of
// its own and a second name of root's file, in a loop while the updater makes and writes
// them:
// whatever it meets between its checks and its write, the updater writes only a plain
// file of root's own, never through a link or into another name, and never hangs.
TEST(UpdaterStatusFiles, SwappedForLinksWhileWrittenAreNeverFollowed)
{
	const std::string shadow = "root:$1$salt$hash:19000:0:99999:7:::\n";
	testkit::NoHang guard(120);
	testkit::WriteFile("/etc/shadow", shadow, 0600);
	testkit::WriteFile("/tmp/other", "root's other file\n", 0644);
	unlink("/etc/pwned");
	for (const char *path : {"/tmp/update.progress", "/tmp/update.message"}) {
		SCOPED_TRACE(path);
		unlink(path);
		pid_t swapper = fork();
		ASSERT_GE(swapper, 0);
		if (swapper == 0) {
			for (unsigned i = 0;; i++) {
				const char next[] = "/tmp/next";
				unlink(next);
				switch (i % 6) {
				case 0: (void)!symlink("/etc/shadow", next); break;
				case 1: (void)!symlink("/etc/pwned", next); break;
				case 2: (void)!mkfifo(next, 0666); break;
				case 3: (void)!link("/tmp/other", next); break;
				case 4: close(open(next, O_WRONLY | O_CREAT, 0666)); break;
				}
				if (i % 6 != 3)
					(void)!lchown(next, 1000, 1000);
				// /tmp is sticky: a name whose file is root's stays until root removes it.
				struct stat st;
				if (lstat(path, &st) == 0 && st.st_uid == 0)
					continue;
				if (i % 6 == 5)
					unlink(path);
				else
					rename(next, path);
			}
		}
		for (int round = 0; round < 3000; round++) {
			if (round % 2 == 0)
				unlink(path); // as a fresh /tmp after a restart
			if (std::string(path) == "/tmp/update.progress")
				UPDTSetProgress('P', round % 101);
			else
				UPDTSetMessage("extramsg", "Please reboot the system and upgrade immediately.");
		}
		kill(swapper, SIGKILL);
		waitpid(swapper, nullptr, 0);
		EXPECT_EQ(testkit::ReadFile("/etc/shadow"), shadow);
		EXPECT_EQ(testkit::ReadFile("/tmp/other"), "root's other file\n");
		EXPECT_FALSE(testkit::Exists("/etc/pwned"));
	}
}

// The status files are created writable by root alone, whatever umask the updater was
// started with: another user who could write them could show a finished update (and a
// prompt to restart) while the flash is still being written.
TEST(UpdaterStatusFiles, CreatedWritableByRootAlone)
{
	for (mode_t mask : {mode_t(0), mode_t(002), mode_t(022)}) {
		for (const char *path : {"/tmp/update.progress", "/tmp/update.message"}) {
			SCOPED_TRACE(std::string(path) + " umask " + std::to_string(mask));
			unlink(path);
			mode_t saved = umask(mask);
			int rc = std::string(path) == "/tmp/update.progress"
			                 ? UPDTSetProgress('P', 40)
			                 : UPDTSetMessage("extramsg", "text");
			umask(saved);
			EXPECT_EQ(rc, 0);
			struct stat st;
			ASSERT_EQ(stat(path, &st), 0);
			EXPECT_EQ(st.st_mode & 07777, 0644u);
		}
	}
}

class UpdaterLocks : public testing::Test {
protected:
	void SetUp() override
	{
		std::string table = "erasesize 0x10000\n";
		for (int i = 0; i < 8; i++)
			table += "mtd" + std::to_string(i) + " " + std::to_string(0x10000 * i) + " 0x10000\n";
		ap::SetFlash(std::string(0x80000, '\xFF'));
		ap::Set("mtd", table);
		std::copy(std::begin(gStdMtdDevTable), std::end(gStdMtdDevTable), gMtdDevTable);
		ap::ClearLog();
	}

	// The devices that were asked for the request, in order.
	static std::string Asked(const std::string &request)
	{
		std::string out, log = ap::Log();
		size_t start = 0;
		while (start < log.size()) {
			size_t end = log.find('\n', start);
			std::string line = log.substr(start, end - start);
			if (line.find(" " + request + " ") != std::string::npos)
				out += line.substr(0, line.find(' ')) + " ";
			start = end + 1;
		}
		return out;
	}
};

TEST_F(UpdaterLocks, BootSettingsAndDirectoryAreLeftOut)
{
	EXPECT_EQ(UPDTLockAllPartitions(), 0);
	EXPECT_EQ(Asked("MEMLOCK"), "mtd0 mtd1 mtd2 mtd3 mtd4 mtd5 ");
	ap::ClearLog();
	EXPECT_EQ(UPDTUnlockAllPartitions(), 0);
	EXPECT_EQ(Asked("MEMUNLOCK"), "mtd0 mtd1 mtd2 mtd3 mtd4 mtd5 ");
}

TEST_F(UpdaterLocks, FirstFailureStops)
{
	testkit::Syslog log;
	ap::Set("faults", "fail mtd2 MEMLOCK 1 EIO\n");
	EXPECT_EQ(UPDTLockAll(1), -1);
	EXPECT_EQ(Asked("MEMLOCK"), "mtd0 mtd1 mtd2 ");
	std::vector<std::string> messages = log.Messages();
	EXPECT_NE(std::find(messages.begin(), messages.end(),
	                    "UPDTLockAll: ZEPAMTDLockPartition(/dev/mtd2) fail"),
	          messages.end());
}


// Each migration is wanted up to and including the last build that lacks it, and not
// one build later.
TEST(UpdaterMigrationFlags, SetUpToTheLastBuildThatNeedsThem)
{
	const struct {
		int UPDATEFLAGS::*flag;
		int last;
		const char *name;
	} rows[] = {
		{&UPDATEFLAGS::gRemoveRcAtalk, 107, "gRemoveRcAtalk"},
		{&UPDATEFLAGS::gRemovePapdConf, 210, "gRemovePapdConf"},
		{&UPDATEFLAGS::gAddFtpAccounts, 229, "gAddFtpAccounts"},
		{&UPDATEFLAGS::gRemoveProfile, 250, "gRemoveProfile"},
		{&UPDATEFLAGS::gRemoveJumboFrameScript, 251, "gRemoveJumboFrameScript"},
		{&UPDATEFLAGS::gFixMtuValue, 308, "gFixMtuValue"},
		{&UPDATEFLAGS::gLimitFtpPortRange, 659, "gLimitFtpPortRange"},
		{&UPDATEFLAGS::gDropMediaServerDb, 620, "gDropMediaServerDb"},
		{&UPDATEFLAGS::gDumpPgsqlDb, 537, "gDumpPgsqlDb"},
		{&UPDATEFLAGS::gRsyncdNoChroot, 483, "gRsyncdNoChroot"},
		{&UPDATEFLAGS::gMoveMtuValue, 547, "gMoveMtuValue"},
		{&UPDATEFLAGS::gEncodeRsyncdSecrets, 552, "gEncodeRsyncdSecrets"},
		{&UPDATEFLAGS::gAddAdminToSmmsp, 555, "gAddAdminToSmmsp"},
		{&UPDATEFLAGS::gMoveUsbBackup, 681, "gMoveUsbBackup"},
		{&UPDATEFLAGS::gChmodPhotoEaDir, 702, "gChmodPhotoEaDir"},
		{&UPDATEFLAGS::gRewritePasswdHome, 770, "gRewritePasswdHome"},
		{&UPDATEFLAGS::gCreateUserConf, 770, "gCreateUserConf"},
		{&UPDATEFLAGS::gAddMailAccounts, 775, "gAddMailAccounts"},
		{&UPDATEFLAGS::gUpdateNetBackup, 770, "gUpdateNetBackup"},
		{&UPDATEFLAGS::gConvertCodepage, 807, "gConvertCodepage"},
		{&UPDATEFLAGS::gResetLanguage, 826, "gResetLanguage"},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.name);
		for (int build : {1, row.last, row.last + 1, 900}) {
			gUpdateFlags = {};
			UPDTSetUpdateFlags(build);
			EXPECT_EQ(gUpdateFlags.*row.flag, build <= row.last ? 1 : 0) << build;
		}
	}
	// The analysis sets these two itself, never from the build number alone.
	gUpdateFlags = {};
	UPDTSetUpdateFlags(1);
	EXPECT_EQ(gUpdateFlags.gOldStorageLayout, 0);
	EXPECT_EQ(gUpdateFlags.gRecoverFISDirTable, 0);

	const struct {
		int build, bits;
	} photo[] = {{400, 0}, {401, 3}, {424, 3}, {425, 2}, {481, 2}, {482, 0}};
	for (const auto &p : photo) {
		gUpdateFlags = {};
		UPDTSetUpdateFlags(p.build);
		EXPECT_EQ(gUpdateFlags.gPhotoDbUpdate, p.bits) << p.build;
	}
}

} // namespace
