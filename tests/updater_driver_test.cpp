// The updater command as the software that starts it sees it: options, the package
// directory, the progress file, the update log and the exit code.
#include <stdlib.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testkit.h"
#include "updater_run.h"

namespace {

namespace upd = testkit::updater;

std::string Progress()
{
	return testkit::ReadFile(upd::kProgress).value_or("<missing>");
}

// The lines of the update log without their time stamps.
std::vector<std::string> UpdateLog()
{
	std::vector<std::string> lines;
	std::string text = testkit::ReadFile(upd::kLog).value_or("");
	size_t start = 0;
	while (start < text.size()) {
		size_t end = text.find('\n', start);
		std::string line = text.substr(start, end - start);
		size_t tab = line.find('\t');
		lines.push_back(tab == std::string::npos ? "<no time>" + line : line.substr(tab + 1));
		if (end == std::string::npos)
			break;
		start = end + 1;
	}
	return lines;
}

TEST(UpdaterOptions, HelpPrintsUsageAndTouchesNothingElse)
{
	testkit::Syslog log;
	upd::Result r = upd::Run("/volume1/upd@te/updater", {"-h"});
	EXPECT_EQ(r.status, 0);
	EXPECT_NE(r.output.find("updater [-h][-g][-v vol]\n -g: for group update\n"
	                        " -v: specify an avaible volume for upgrade task.\n"),
	          std::string::npos)
	    << r.output;
	EXPECT_EQ(Progress(), "A:0:      ");
	EXPECT_EQ(UpdateLog(), std::vector<std::string>{"Start of the update..."});
	EXPECT_EQ(upd::CountLogged(log, "main(", "): Start of the updater..."), 1);
	EXPECT_FALSE(testkit::Exists(upd::kMessage));
}

TEST(UpdaterOptions, UnknownOptionExits255WithoutFailureLine)
{
	testkit::Syslog log;
	upd::Result r = upd::Run("/volume1/upd@te/updater", {"-x"});
	EXPECT_EQ(r.status, 255);
	EXPECT_TRUE(upd::LoggedExactly(log, "updater: invalid option [?]\n"));
	for (const auto &line : log.Messages())
		EXPECT_EQ(line.find("Failed to accomplish"), std::string::npos) << line;
	EXPECT_EQ(Progress(), "A:0:      ");
	EXPECT_EQ(UpdateLog(), std::vector<std::string>{"Start of the update..."});
}

TEST(UpdaterOptions, MissingVolumeArgumentIsAnInvalidOption)
{
	testkit::Syslog log;
	EXPECT_EQ(upd::Run("/volume1/upd@te/updater", {"-v"}).status, 255);
	EXPECT_TRUE(upd::LoggedExactly(log, "updater: invalid option [?]\n"));
}

// The partition layout follows the model line: the entry line keeps its FIS directory
// on /dev/mtd5, the others on /dev/mtd7.
TEST(UpdaterLayout, ChosenByModelLine)
{
	struct Case {
		std::string tag, line;
	} cases[] = {
		{"kelvoran_powerpc_1hd", "This is not tovlin, gszDevMtdPartition=[/dev/mtd7]"},
		{"kelvoran_powerpc_1hd_tovlin", "This is tovlin, gszDevMtdPartition=[/dev/mtd5]"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.tag);
		testkit::WriteFile("/etc.defaults/zepainfo.conf", "unique=\"" + c.tag + "\"\n");
		testkit::Syslog log;
		upd::Run("/volume1/none/updater");
		EXPECT_TRUE(upd::LoggedExactly(log, c.line));
	}
	// Options are read first: -h chooses nothing.
	testkit::Syslog log;
	upd::Run("/volume1/none/updater", {"-h"});
	for (const auto &m : log.Messages())
		EXPECT_EQ(m.find("tovlin"), std::string::npos) << m;
}

// Where the package is looked for: the "VERSION" path of the analysis's refusal tells.
TEST(UpdaterPackageDir, FoundFromCommandPathOrVolume)
{
	const std::string longVolume = "/volume1/" + std::string(31, 'v'); // 40 characters
	const std::string cutVolume = longVolume.substr(0, 31);
	testkit::MakeDirs("/volume1/upd@te");
	testkit::MakeDirs("/mnt/small/upd@te");
	testkit::MakeDirs(cutVolume + "/upd@te");
	testkit::MakeDirs("/volume1/real pkg");
	ASSERT_EQ(symlink("/volume1/real pkg", "/volume1/link"), 0);
	struct Case {
		std::string argv0;
		std::vector<std::string> args;
		std::string versionPath;
	} cases[] = {
		{"updater", {}, "/volume1/upd@te/VERSION"},
		{"updater", {"-v", "/mnt/small"}, "/mnt/small/upd@te/VERSION"},
		{"updater", {"-v", longVolume}, cutVolume + "/upd@te/VERSION"},
		{"/volume1/upd@te/updater", {}, "/volume1/upd@te/VERSION"},
		{"/volume1/link/updater", {"-v", "/mnt/small"}, "/volume1/real pkg/VERSION"},
		{"../volume1/upd@te/updater", {}, "/volume1/upd@te/VERSION"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.argv0);
		testkit::Syslog log;
		upd::Result r = upd::Run(c.argv0, c.args, "/tmp");
		EXPECT_EQ(r.status, 7);
		EXPECT_EQ(upd::CountLogged(log, "ErrUPDTIAnalyze_WholeSystem(",
		                      "): the file [" + c.versionPath + "]"),
		          1);
		EXPECT_EQ(upd::CountLogged(log, "main(", "): fail to analyze, error = 7"), 1);
		EXPECT_TRUE(upd::LoggedExactly(log, "Failed to accomplish the update! (errno = 7)"));
		EXPECT_EQ(Progress(), "A:-7:      ");
	}
}

TEST(UpdaterPackageDir, UnenterableDirectoryEndsWith3)
{
	testkit::MakeDirs("/volume1/locked");
	ASSERT_EQ(chmod("/volume1/locked", 0), 0);
	struct Case {
		std::string argv0;
		int err;
	} cases[] = {
		{"/updater", 2},                   // the directory part is empty
		{"/volume1/none/updater", 2},      // it does not exist
		{"/volume1/locked/updater", 13},   // it cannot be entered
		{"/" + std::string(300, 'd') + "/updater", 36}, // it does not fit
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.argv0);
		testkit::Syslog log;
		EXPECT_EQ(upd::Run(c.argv0).status, 3);
		EXPECT_EQ(upd::CountLogged(log, "main(", "): fail to chdir, errno = " + std::to_string(c.err)),
		          1);
		EXPECT_TRUE(upd::LoggedExactly(log, "Failed to accomplish the update! (errno = 3)"));
		EXPECT_EQ(Progress(), "A:-3:      ");
		std::vector<std::string> want = {"Start of the update...",
		                                 "Failed to accomplish the update! (errno = 3)"};
		EXPECT_EQ(UpdateLog(), want);
		ASSERT_EQ(unlink(upd::kLog), 0);
	}
}

TEST(UpdaterPackageDir, UnreadableStartingDirectoryEndsWith1)
{
	testkit::MakeDirs("/tmp/start");
	ASSERT_EQ(chmod("/tmp/start", 0111), 0);
	testkit::Syslog log;
	EXPECT_EQ(upd::Run("/volume1/upd@te/updater", {}, "/tmp/start").status, 1);
	EXPECT_EQ(upd::CountLogged(log, "main(", "): fail to open current directory. errno=13"), 1);
	// Nothing was begun: not even the kernel buffer is given back.
	EXPECT_EQ(upd::CountLogged(log, "main(", "): fail to free mtd driver buffer, error = 38"), 0);
	EXPECT_TRUE(upd::LoggedExactly(log, "Failed to accomplish the update! (errno = 1)"));
	EXPECT_EQ(Progress(), "A:-1:      ");
}

// The reader of the progress file polls it: it is rewritten in place, never emptied.
TEST(UpdaterProgress, WrittenInPlaceOverALongerText)
{
	const std::string old = "P:100:      and an older tail";
	testkit::WriteFile(upd::kProgress, old);
	EXPECT_EQ(upd::Run("/volume1/upd@te/updater", {"-h"}).status, 0);
	EXPECT_EQ(Progress(), "A:0:      " + old.substr(10));

	// A refusal ends with the negated code in the phase that refused.
	testkit::WriteFile(upd::kProgress, old);
	EXPECT_EQ(upd::Run("/volume1/none/updater").status, 3);
	EXPECT_EQ(Progress(), "A:-3:      " + old.substr(11));
}

TEST(UpdaterProgress, FileLockedByTheReaderIsLeftAlone)
{
	testkit::WriteFile(upd::kProgress, "R:0:      ");
	testkit::HeldLock reader(upd::kProgress, true);
	EXPECT_EQ(upd::Run("/volume1/none/updater").status, 3);
	EXPECT_EQ(Progress(), "R:0:      ");
}

TEST(UpdaterLog, EmptiedAtStartOnlyWhenOver10000Bytes)
{
	for (size_t size : {size_t(10000), size_t(10001)}) {
		SCOPED_TRACE(size);
		const std::string old(size - 1, 'x');
		testkit::WriteFile(upd::kLog, old + "\n");
		EXPECT_EQ(upd::Run("/volume1/upd@te/updater", {"-h"}).status, 0);
		std::string text = testkit::ReadFile(upd::kLog).value_or("");
		if (size == 10000) {
			ASSERT_EQ(text.compare(0, size, old + "\n"), 0);
			text.erase(0, size);
		}
		size_t tab = text.find('\t');
		ASSERT_NE(tab, std::string::npos) << text;
		EXPECT_EQ(text.substr(tab), "\tStart of the update...\n");
		// "YYYY/MM/DD hh:mm:ss" before the tab
		EXPECT_EQ(tab, 19u);
		EXPECT_EQ(text[4], '/');
		EXPECT_EQ(text[13], ':');
	}
}

TEST(UpdaterLog, ALogPast2GiBIsEmptiedToo)
{
	// Its size does not fit a 32-bit off_t: the appliance must still see it and empty it.
	ASSERT_EQ(system((std::string("truncate -s 3G ") + upd::kLog).c_str()), 0);
	EXPECT_EQ(upd::Run("/volume1/upd@te/updater", {"-h"}).status, 0);
	struct stat st;
	ASSERT_EQ(stat(upd::kLog, &st), 0);
	ASSERT_LT(st.st_size, 100);
	std::string text = testkit::ReadFile(upd::kLog).value_or("");
	EXPECT_EQ(text.substr(std::min(text.find('\t'), text.size())), "\tStart of the update...\n");
}

// What a user may have left at the progress file's path in /tmp before the update: it is
// written only when it is root's own plain file with one name. A link is not followed
// (the text never lands in the file it names), a FIFO is not waited on, and a file of
// the user's or one with a second name is not written; the update still ends with its
// code.
TEST(UpdaterProgress, FilePlantedByAUserIsLeftAlone)
{
	const std::string shadow = "root:$1$salt$hash:19000:0:99999:7:::\n";
	struct Case {
		const char *what;
		mode_t type;
		std::string text; // what the planted file (or the file it names) holds
	} cases[] = {
		{"link to /etc/shadow", S_IFLNK, shadow},
		{"dangling link", S_IFLNK, ""},
		{"fifo", S_IFIFO, ""},
		{"a user's file", S_IFREG, "the user's own\n"},
		{"root's file with a second name", S_IFREG, "root's other file\n"},
	};
	testkit::NoHang guard(60);
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		unlink(upd::kProgress);
		unlink("/etc/pwned");
		unlink("/tmp/other");
		testkit::WriteFile("/etc/shadow", shadow, 0600);
		std::string what = c.what;
		if (what == "link to /etc/shadow")
			ASSERT_EQ(symlink("/etc/shadow", upd::kProgress), 0);
		else if (what == "dangling link")
			ASSERT_EQ(symlink("/etc/pwned", upd::kProgress), 0);
		else if (what == "fifo")
			ASSERT_EQ(mkfifo(upd::kProgress, 0666), 0);
		else if (what == "a user's file")
			testkit::WriteFile(upd::kProgress, c.text, 0666);
		else {
			testkit::WriteFile("/tmp/other", c.text, 0644);
			ASSERT_EQ(link("/tmp/other", upd::kProgress), 0);
		}
		if (what != "root's file with a second name") {
			ASSERT_EQ(lchown(upd::kProgress, 1000, 1000), 0);
		}

		EXPECT_EQ(upd::Run("/volume1/none/updater").status, 3);
		struct stat st;
		ASSERT_EQ(lstat(upd::kProgress, &st), 0);
		EXPECT_EQ(st.st_mode & S_IFMT, c.type);
		EXPECT_EQ(testkit::ReadFile("/etc/shadow"), shadow);
		EXPECT_FALSE(testkit::Exists("/etc/pwned"));
		if (c.type == S_IFREG) {
			EXPECT_EQ(testkit::ReadFile(upd::kProgress), c.text);
		}
	}
	// Root's own file is written as before.
	unlink(upd::kProgress);
	EXPECT_EQ(upd::Run("/volume1/none/updater").status, 3);
	EXPECT_EQ(Progress(), "A:-3:      ");
}

} // namespace

// At its start a run clears what an earlier one said (its own key, "extramsg") and keeps
// what other programs keep in the message file; the file goes only once nothing is left
// in it. A file of another user's, a link or a FIFO there is neither followed nor touched.
TEST(UpdaterMessageFile, StartClearsOnlyTheUpdatersOwnKey)
{
	struct Case {
		const char *name;
		const char *text;  // laid as a plain file of root's, unless plant says otherwise
		const char *plant; // "", "foreign file", "link", "fifo"
		const char *after; // the file's text after the run, nullptr: no file
	} cases[] = {
		{"only ours", "extramsg=\"old news\"\n", "", nullptr},
		{"ours and another key", "note=\"keep me\"\nextramsg=\"old news\"\n", "",
		 "note=\"keep me\"\n"},
		{"another key alone", "note=\"keep me\"\n", "", "note=\"keep me\"\n"},
		{"ours without a line end", "other=\"1\"\nextramsg=\"old\"", "", "other=\"1\"\n"},
		{"empty", "", "", nullptr},
		{"blank lines only", "\n\n", "", nullptr},
		{"another user's", "extramsg=\"theirs\"\n", "foreign file", "extramsg=\"theirs\"\n"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		unlink(upd::kMessage);
		testkit::WriteFile(upd::kMessage, c.text);
		if (std::string(c.plant) == "foreign file") {
			ASSERT_EQ(chown(upd::kMessage, 1000, 1000), 0);
		}
		EXPECT_EQ(upd::Run("/volume1/none/updater").status, 3);
		EXPECT_EQ(testkit::ReadFile(upd::kMessage), c.after ? std::optional<std::string>(c.after)
		                                                    : std::nullopt);
	}
	const std::string shadow = "root:*:19000:0:99999:7:::\n";
	testkit::NoHang guard(60);
	for (const char *plant : {"link", "fifo"}) {
		SCOPED_TRACE(plant);
		unlink(upd::kMessage);
		testkit::WriteFile("/etc/shadow", shadow, 0600);
		if (std::string(plant) == "fifo")
			ASSERT_EQ(mkfifo(upd::kMessage, 0666), 0);
		else
			ASSERT_EQ(symlink("/etc/shadow", upd::kMessage), 0);
		ASSERT_EQ(lchown(upd::kMessage, 1000, 1000), 0);
		EXPECT_EQ(upd::Run("/volume1/none/updater").status, 3);
		EXPECT_EQ(testkit::ReadFile("/etc/shadow"), shadow);
		struct stat st;
		ASSERT_EQ(lstat(upd::kMessage, &st), 0);
		EXPECT_TRUE(std::string(plant) == "fifo" ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode));
	}
	// A hard link to a secret file of root's on the same file system (one the kernel lets
	// its owner link, or an old kernel anyone): neither its text nor its inode changes, and
	// no copy of it is left open to others.
	unlink(upd::kMessage);
	const char kSecret[] = "/tmp/victim.secret";
	const std::string secret = shadow + "extramsg=\"root's\"\n";
	testkit::WriteFile(kSecret, secret, 0600);
	struct stat before;
	ASSERT_EQ(stat(kSecret, &before), 0);
	ASSERT_EQ(link(kSecret, upd::kMessage), 0);
	EXPECT_EQ(upd::Run("/volume1/none/updater").status, 3);
	struct stat now;
	ASSERT_EQ(stat(kSecret, &now), 0);
	EXPECT_EQ(testkit::ReadFile(kSecret), secret);
	EXPECT_EQ(now.st_ino, before.st_ino);
	EXPECT_EQ(now.st_mode & 07777, 0600u);
	if (lstat(upd::kMessage, &now) == 0 && now.st_ino != before.st_ino) {
		EXPECT_EQ(now.st_mode & 077, 0u) << "a copy of the secret file open to others";
	}
	unlink(kSecret);
	unlink(upd::kMessage);
}
