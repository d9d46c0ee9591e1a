#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../sdk/base/fault/fault_sim.h"
#include "molb_error.h"
#include "molb_file.h"
#include "molb_hash.h"
#include "molb_string.h"
#include "testkit.h"

namespace {

using testkit::ReadFile;
using testkit::WriteFile;

const char kDir[] = "/tmp/kv";
const char kPath[] = "/tmp/kv/zepainfo.conf";
const char kQuoted[] = "%s=\"%s\"\n";

class KeyValueFile : public ::testing::Test {
protected:
	void SetUp() override
	{
		testkit::MakeDirs(kDir);
		MOLBFaultSimReset();
	}
	void TearDown() override { MOLBFaultSimReset(); }
};

// Whatever a rewrite did, the directory holds only the files the test put there.
void ExpectOnly(const std::string &dir, const std::vector<std::string> &names)
{
	EXPECT_EQ(testkit::ListDir(dir), names) << "a temporary was left in " << dir;
}

std::string Get(const char *path, const char *key, int32_t flags, int32_t *result)
{
	char buf[256];
	memset(buf, '@', sizeof buf);
	*result = MOLBFileGetKeyValue(path, key, buf, sizeof buf, flags);
	return *result > 0 ? std::string(buf) : std::string();
}

TEST(StrTrimSpace, TrimsBlanksAndOnePairOfQuotes)
{
	struct Case {
		const char *in;
		const char *out;
	} cases[] = {
		{"\t \"\" \n", ""},
		{"\"a\"", "a"},
		{"\"", "\""},
		{"\"\"x\"\"", "\"x\""},
		{" \r\n a b \t", "a b"},
		{"\" a \"", " a "},
		{"\v x \f", "\v x \f"}, // vertical tab and form feed are not blanks
		{"\"a", "\"a"},
		{"", ""},
	};
	for (const Case &c : cases) {
		char buf[64];
		strcpy(buf, c.in);
		EXPECT_EQ(MOLBStrTrimSpace(buf, NULL), (int32_t)strlen(c.out)) << c.in;
		EXPECT_STREQ(buf, c.out);
		strcpy(buf, c.in);
		char dest[64];
		EXPECT_EQ(MOLBStrTrimSpace(buf, dest), (int32_t)strlen(c.out));
		EXPECT_STREQ(dest, c.out);
		EXPECT_STREQ(buf, c.in) << "source changed by a copy elsewhere";
	}
}

TEST(StrTrimSpace, DestinationPlacement)
{
	char buf[] = "xx  \"abc\" ";
	// Before the source, overlapping it: moved safely.
	EXPECT_EQ(MOLBStrTrimSpace(buf + 2, buf), 3);
	EXPECT_STREQ(buf, "abc");

	char same[] = " q ";
	EXPECT_EQ(MOLBStrTrimSpace(same, same), 1);
	EXPECT_STREQ(same, "q");

	// Inside the source after its first byte, up to and including its NUL: refused.
	char src[] = " abc ";
	for (size_t off : {size_t(1), size_t(3), strlen(src)}) {
		MOLBErrorSet(0);
		EXPECT_EQ(MOLBStrTrimSpace(src, src + off), -1);
		EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
		EXPECT_STREQ(src, " abc ");
	}
	MOLBErrorSet(0);
	EXPECT_EQ(MOLBStrTrimSpace(NULL, NULL), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
}

TEST(StrSepSkipEmpty, SkipsEmptyTokens)
{
	char text[] = "==a==b c=";
	char *cursor = text;
	EXPECT_STREQ(MOLBStrSepSkipEmpty(&cursor, "="), "a");
	EXPECT_STREQ(cursor, "=b c=");
	EXPECT_STREQ(MOLBStrSepSkipEmpty(&cursor, "= "), "b");
	EXPECT_STREQ(MOLBStrSepSkipEmpty(&cursor, "="), "c");
	EXPECT_EQ(MOLBStrSepSkipEmpty(&cursor, "="), nullptr);
	EXPECT_EQ(cursor, nullptr);
	EXPECT_EQ(MOLBStrSepSkipEmpty(&cursor, "="), nullptr);

	MOLBErrorSet(0);
	char *p = text;
	EXPECT_EQ(MOLBStrSepSkipEmpty(NULL, "="), nullptr);
	EXPECT_EQ(MOLBStrSepSkipEmpty(&p, NULL), nullptr);
	EXPECT_EQ(MOLBErrorGet(), 0);
}

TEST(FileLineKeyMatch, MatchesTrimmedKeyPartAndCutsTheLine)
{
	struct Case {
		const char *line;
		const char *key;
		int32_t result;
		const char *after;
	} cases[] = {
		{"key=value\n", "key", 1, "key"},
		{"  key \t= value\n", "key", 1, "  key \t"},
		{"\"key\"=v\n", "key", 1, "\"key\""},
		{"key\n", "key", 1, "key\n"},
		{"Key=v\n", "key", 0, "Key"},
		{"keys=v\n", "key", 0, "keys"},
		{"#key=v\n", "key", 0, "#key=v\n"},
		{";key=v\n", "key", 0, ";key=v\n"},
		{" #key=v\n", "#key", 1, " #key"},
		{"==key=v\n", "key", 1, "==key"}, // the leading '=' stay with the key text
		{"===\n", "", 1, "===\n"},
		{"===", "", 0, "==="},
		{"", "", 0, ""},
	};
	for (const Case &c : cases) {
		std::string line = c.line;
		EXPECT_EQ(MOLBFileLineKeyMatch(line.data(), c.key), c.result) << c.line;
		EXPECT_STREQ(line.c_str(), c.after) << c.line;
	}
	MOLBErrorSet(0);
	char line[] = "a=b";
	EXPECT_EQ(MOLBFileLineKeyMatch(NULL, "a"), 0);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
	MOLBErrorSet(0);
	EXPECT_EQ(MOLBFileLineKeyMatch(line, NULL), 0);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
}

TEST_F(KeyValueFile, GetKeyValueFollowsTheLineSyntax)
{
	struct Case {
		const char *file;
		const char *key;
		int32_t flags;
		int32_t result; // 0: not found
		const char *value;
	} cases[] = {
		{"key = \"a b\" \n", "key", 0, 4, "a b"},
		{"   key=v\n", "key", 0, 2, "v"},
		{"#key=1\n;key=2\nkey=3\n", "key", 0, 2, "3"},
		{" #key=1\n", "#key", 0, 2, "1"},
		{"key=\n", "key", 0, 0, ""},
		{"key=", "key", 0, 0, ""},
		{"key\n", "key", 0, 0, ""},
		{"key=  \n", "key", 0, 1, ""},
		{"key=a=b=c\n", "key", 0, 6, "a=b=c"},
		{"key=1\nkey=2\n", "key", 0, 2, "1"},
		{"key=1\nkey=2\n", "key", 1, 2, "2"},
		{"key\nkey=2\n", "key", 0, 0, ""},      // a first match without value decides
		{"key=1\nkey\n", "key", 1, 0, ""},      // so does a last one
		{"key=1\nkey\nkey=3", "key", 1, 2, "3"},
		{"==key=v\n", "key", 0, 2, "v"},
		{"Key=v\n", "key", 0, 0, ""},
		{"key=\"\"x\"\"\n", "key", 0, 4, "\"x\""},
		{"key=last", "key", 0, 5, "last"},
		{"k=v\r\n", "k", 0, 2, "v"},
		{"", "key", 0, 0, ""},
	};
	for (const Case &c : cases) {
		WriteFile(kPath, c.file);
		MOLBErrorSet(0);
		int32_t result;
		std::string value = Get(kPath, c.key, c.flags, &result);
		EXPECT_EQ(result, c.result) << c.file;
		EXPECT_EQ(value, c.value) << c.file;
		EXPECT_EQ(MOLBErrorGet(), c.result == 0 ? MOLB_ERR_NOT_FOUND : 0) << c.file;
	}
}

TEST_F(KeyValueFile, GetKeyValueBufferSizes)
{
	WriteFile(kPath, "key=abc\n");
	MOLBErrorSet(0);
	EXPECT_EQ(MOLBFileGetKeyValue(kPath, "key", NULL, 0, 0), 4);
	EXPECT_EQ(MOLBErrorGet(), 0);

	char buf[8] = "zzzzzzz";
	EXPECT_EQ(MOLBFileGetKeyValue(kPath, "key", buf, 3, 0), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BUFFER_SMALL);
	EXPECT_STREQ(buf, "zzzzzzz");
	EXPECT_EQ(MOLBFileGetKeyValue(kPath, "key", buf, 4, 0), 4);
	EXPECT_STREQ(buf, "abc");
}

TEST_F(KeyValueFile, GetKeyValueErrors)
{
	WriteFile(kPath, "key=abc\n");
	char buf[8];
	struct Case {
		const char *path;
		const char *key;
		char *buf;
		int32_t size;
		int32_t flags;
		int32_t code;
	} cases[] = {
		{NULL, "key", buf, 8, 0, MOLB_ERR_BAD_PARAM},
		{kPath, NULL, buf, 8, 0, MOLB_ERR_BAD_PARAM},
		{kPath, "key", buf, 8, -1, MOLB_ERR_BAD_PARAM},
		{kPath, "key", NULL, 8, 0, MOLB_ERR_BAD_PARAM},
		{kPath, "key", buf, -1, 0, MOLB_ERR_BAD_PARAM},
		{"/tmp/kv/missing", "key", buf, 8, 0, MOLB_ERR_OPEN},
		{kDir, "key", buf, 8, 0, MOLB_ERR_READ}, // a directory opens but cannot be read
	};
	for (const Case &c : cases) {
		MOLBErrorSet(0);
		EXPECT_EQ(MOLBFileGetKeyValue(c.path, c.key, c.buf, c.size, c.flags), -1);
		EXPECT_EQ(MOLBErrorGet(), c.code);
	}
}

// A read that fails before the key is found is an error, not "no such key".
TEST_F(KeyValueFile, GetKeyValueReportsAReadError)
{
	WriteFile(kPath, "a=1\nb=2\nkey=3\n");
	MOLBFaultSimSet(MOLB_FAULT_READ, 2, EIO, 1);
	int32_t result;
	Get(kPath, "key", 0, &result);
	EXPECT_EQ(result, -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_READ);
	// Once the first match is read, a later failure no longer matters.
	MOLBFaultSimSet(MOLB_FAULT_READ, 2, EIO, 1);
	EXPECT_EQ(Get(kPath, "a", 0, &result), "1");
}

TEST_F(KeyValueFile, KeyValueIsComparesIgnoringCase)
{
	WriteFile(kPath, "on=YES\nlong=" + std::string(600, 'x') + "\n");
	struct Case {
		const char *path;
		const char *key;
		const char *text;
		int32_t result;
	} cases[] = {
		{kPath, "on", "yes", 1},
		{kPath, "on", "no", 0},
		{kPath, "off", "", 1}, // a missing key reads as the empty text
		{kPath, "off", "yes", 0},
		{kPath, "long", std::string(600, 'x').c_str(), 0}, // too long to compare
		{"/tmp/kv/missing", "on", "", 0},
		{NULL, "on", "yes", 0},
		{kPath, NULL, "yes", 0},
		{kPath, "on", NULL, 0},
	};
	for (const Case &c : cases)
		EXPECT_EQ(MOLBFileKeyValueIs(c.path, c.key, c.text), c.result) << (c.key ? c.key : "");
}

TEST_F(KeyValueFile, SetKeyValueRewritesOneLinePerKey)
{
	struct Case {
		std::string before;
		const char *key;
		const char *value;
		const char *format;
		std::string after;
	} cases[] = {
		{"a=1\n Key =old\nb=2\nKey=3\n", "Key", "new", kQuoted, "a=1\n Key =\"new\"\nb=2\n"},
		{"a=1", "key", "v", kQuoted, "a=1\nkey=\"v\"\n"},
		{"a=1\n", "key", "v", kQuoted, "a=1\nkey=\"v\"\n"},
		{"", "key", "v", kQuoted, "key=\"v\"\n"},
		{"=key=old\n", "key", "new", kQuoted, "=key=\"new\"\n"},
		{"key\nx=1\n", "key", "new", kQuoted, "key=\"new\"\nx=1\n"},
		{"key", "key", "new", kQuoted, "key=\"new\"\n"},
		{"#key=1\n;key=2\nkey=3\n", "key", "new", kQuoted, "#key=1\n;key=2\nkey=\"new\"\n"},
		{"key=1\n", "key", "new", NULL, "key=new\n"},
		{"key=1\n", "key", "50%", kQuoted, "key=\"50%\"\n"},
		{"key=1\n", "key", "", kQuoted, "key=\"\"\n"},
		{std::string("a\0b=1\nkey=2\n\0\n", 14), "key", "new", NULL,
		 std::string("a\0b=1\nkey=new\n\0\n", 16)},
		{"k=v\r\nkey=1\r\n", "key", "2", NULL, "k=v\r\nkey=2\n"},
	};
	for (const Case &c : cases) {
		WriteFile(kPath, c.before);
		EXPECT_EQ(MOLBFileSetKeyValue(kPath, c.key, c.value, c.format), 1) << c.before;
		EXPECT_EQ(ReadFile(kPath), c.after) << c.before;
		ExpectOnly(kDir, {"zepainfo.conf"});
	}
}

TEST_F(KeyValueFile, SetKeyValueCreatesAMissingFile)
{
	EXPECT_EQ(MOLBFileSetKeyValue(kPath, "key", "v", kQuoted), 1);
	EXPECT_EQ(ReadFile(kPath), "key=\"v\"\n");
	ExpectOnly(kDir, {"zepainfo.conf"});
}

// A text that would add lines, or a key that could never be found again, is refused
// before anything is touched.
TEST_F(KeyValueFile, SetKeyValueRefusesWhatWouldBreakTheFile)
{
	const std::string before = "key=1\n";
	struct Case {
		const char *path;
		const char *key;
		const char *value;
	} cases[] = {
		{kPath, "key", "a\nb"}, {kPath, "key", "a\r"},  {kPath, "key", "\n"},
		{kPath, "k\ney", "v"},  {kPath, "key\r", "v"},  {kPath, "", "v"},
		{kPath, "a=b", "v"},    {kPath, " key", "v"},   {kPath, "key\t", "v"},
		{kPath, "#key", "v"},   {kPath, ";key", "v"},   {kPath, "\"key\"", "v"},
		{NULL, "key", "v"},     {kPath, NULL, "v"},     {kPath, "key", NULL},
	};
	for (const Case &c : cases) {
		WriteFile(kPath, before);
		MOLBErrorSet(0);
		EXPECT_EQ(MOLBFileSetKeyValue(c.path, c.key, c.value, kQuoted), -1)
		    << (c.key ? c.key : "") << "|" << (c.value ? c.value : "");
		EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
		EXPECT_EQ(ReadFile(kPath), before);
	}
	unlink(kPath);
	EXPECT_EQ(MOLBFileSetKeyValue(kPath, "key", "a\nb", kQuoted), -1);
	ExpectOnly(kDir, {});
}

// The sandbox's root has no DAC override: its fixtures stay readable to it.
TEST_F(KeyValueFile, RewriteKeepsOwnerGroupAndMode)
{
	struct Case {
		uid_t uid;
		gid_t gid;
		mode_t mode;
	} cases[] = {{0, 5678, 0640}, {1234, 5678, 0644}, {4321, 100, 0604}, {0, 0, 0400}};
	for (const Case &c : cases) {
		WriteFile(kPath, "a=1\nkey=2\n", c.mode);
		ASSERT_EQ(chown(kPath, c.uid, c.gid), 0);
		EXPECT_EQ(MOLBFileSetKeyValue(kPath, "key", "3", NULL), 1) << std::oct << c.mode;
		EXPECT_EQ(MOLBFileRemoveKey(kPath, "a"), 1);
		EXPECT_EQ(ReadFile(kPath), "key=3\n");
		struct stat st;
		ASSERT_EQ(stat(kPath, &st), 0);
		EXPECT_EQ(st.st_uid, c.uid);
		EXPECT_EQ(st.st_gid, c.gid);
		EXPECT_EQ(st.st_mode & 07777, c.mode);
		unlink(kPath);
	}
}

TEST_F(KeyValueFile, RemoveKeyDropsEveryMatchingLine)
{
	struct Case {
		const char *before;
		const char *key;
		int32_t result;
		const char *after;
	} cases[] = {
		{"key=1\na=2\n key = 3\n#key=4\nkey\n", "key", 3, "a=2\n#key=4\n"},
		{"a=1\nkey=2", "key", 1, "a=1\n"},
		{"a=1\nkey=2", "a", 1, "key=2"},
		{"a=1\nb=2\n", "key", 0, "a=1\nb=2\n"},
		{"", "key", 0, ""},
	};
	for (const Case &c : cases) {
		WriteFile(kPath, c.before);
		MOLBErrorSet(0);
		EXPECT_EQ(MOLBFileRemoveKey(kPath, c.key), c.result) << c.before;
		EXPECT_EQ(MOLBErrorGet(), c.result == 0 ? MOLB_ERR_NOT_FOUND : 0);
		EXPECT_EQ(ReadFile(kPath), c.after);
		ExpectOnly(kDir, {"zepainfo.conf"});
	}
	MOLBErrorSet(0);
	EXPECT_EQ(MOLBFileRemoveKey(NULL, "key"), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
	EXPECT_EQ(MOLBFileRemoveKey(kPath, NULL), -1);
	MOLBErrorSet(0);
	EXPECT_EQ(MOLBFileRemoveKey("/tmp/kv/missing", "key"), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_OPEN);
}

// Paths the file system itself refuses: each call fails with its code, the file (if
// any) stays as it was, and nothing is left beside it.
TEST_F(KeyValueFile, RewriteFailuresOfTheFileSystem)
{
	// A directory where the file should be.
	testkit::MakeDirs("/tmp/kv/dir");
	MOLBErrorSet(0);
	EXPECT_EQ(MOLBFileSetKeyValue("/tmp/kv/dir", "key", "v", kQuoted), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_OPEN);
	EXPECT_EQ(MOLBFileRemoveKey("/tmp/kv/dir", "key"), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_OPEN);
	ExpectOnly(kDir, {"dir"});
	ExpectOnly("/tmp/kv/dir", {});

	// The source tree is read-only: no temporary can be made beside a file there, and
	// no file can be created.
	const std::string existing = std::string(ZEPA_TEST_SOURCE_DIR) + "/CMakeLists.txt";
	const auto text = ReadFile(existing);
	ASSERT_TRUE(text.has_value());
	MOLBErrorSet(0);
	EXPECT_EQ(MOLBFileSetKeyValue(existing.c_str(), "key", "v", NULL), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_OPEN);
	EXPECT_EQ(errno, EROFS);
	EXPECT_EQ(ReadFile(existing), text);
	const std::string fresh = std::string(ZEPA_TEST_SOURCE_DIR) + "/no-such.conf";
	MOLBErrorSet(0);
	EXPECT_EQ(MOLBFileSetKeyValue(fresh.c_str(), "key", "v", NULL), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_OPEN);
	EXPECT_FALSE(testkit::Exists(fresh));

	// A file that exists but cannot be read is never replaced by a new one.
	WriteFile(kPath, "key=1\n", 0);
	MOLBErrorSet(0);
	EXPECT_EQ(MOLBFileSetKeyValue(kPath, "key", "2", NULL), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_OPEN);
	EXPECT_EQ(errno, EACCES);
	chmod(kPath, 0644);
	EXPECT_EQ(ReadFile(kPath), "key=1\n");
	ExpectOnly(kDir, {"dir", "zepainfo.conf"});
}

TEST_F(KeyValueFile, RewriteOnAFullFileSystem)
{
	// Half the volume: the copy cannot fit beside the file.
	const std::string path = "/mnt/small/big.conf";
	std::string text;
	for (int i = 0; text.size() < 40000; i++)
		text += "key" + std::to_string(i) + "=\"" + std::string(40, 'v') + "\"\n";
	WriteFile(path, text);
	MOLBErrorSet(0);
	errno = 0;
	EXPECT_EQ(MOLBFileSetKeyValue(path.c_str(), "new", "v", kQuoted), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_WRITE);
	EXPECT_EQ(errno, ENOSPC);
	EXPECT_EQ(MOLBFileRemoveKey(path.c_str(), "key7"), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_WRITE);
	EXPECT_EQ(ReadFile(path), text);
	ExpectOnly("/mnt/small", {"big.conf"});

	// A new file that does not fit is not left half-written.
	const std::string fresh = "/mnt/small/new.conf";
	MOLBErrorSet(0);
	EXPECT_EQ(MOLBFileSetKeyValue(fresh.c_str(), "key", std::string(40000, 'x').c_str(), NULL), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_WRITE);
	ExpectOnly("/mnt/small", {"big.conf"});
}

// The sandbox binds /etc/ld.so.cache read-only over its tmpfs /etc: renaming onto a
// mount point fails (EBUSY) after the whole copy has been made.
TEST_F(KeyValueFile, RenameFailureRemovesTheCopy)
{
	const char *path = "/etc/ld.so.cache";
	struct stat file, dir;
	if (stat(path, &file) != 0 || stat("/etc", &dir) != 0 || file.st_dev == dir.st_dev)
		GTEST_SKIP() << "no bind-mounted file in /etc";
	const auto before = testkit::ListDir("/etc");
	MOLBErrorSet(0);
	EXPECT_EQ(MOLBFileSetKeyValue(path, "key", "v", NULL), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_RENAME);
	EXPECT_EQ(errno, EBUSY);
	EXPECT_EQ(testkit::ListDir("/etc"), before);
}

// Each failure that the file system cannot produce on demand, injected in turn: the
// call fails with its code and errno, the file is byte for byte what it was, and no
// temporary is left.
TEST_F(KeyValueFile, FaultSweepLeavesTheFileAsItWas)
{
	const std::string before = "a=1\n key = 2\n#c\nb=3";
	struct Site {
		int site;
		int nth;
		const char *name;
	} sites[] = {
		{MOLB_FAULT_READ, 1, "read 1"},   {MOLB_FAULT_READ, 2, "read 2"},
		{MOLB_FAULT_READ, 4, "read 4"},   {MOLB_FAULT_FSYNC, 1, "fsync"},
		{MOLB_FAULT_FCHOWN, 1, "fchown"}, {MOLB_FAULT_FCHMOD, 1, "fchmod"},
		{MOLB_FAULT_FCLOSE, 1, "fclose"},
	};
	struct Op {
		const char *name;
		int32_t (*run)();
	} ops[] = {
		{"set", [] { return MOLBFileSetKeyValue(kPath, "key", "new", kQuoted); }},
		{"set new", [] { return MOLBFileSetKeyValue(kPath, "other", "new", kQuoted); }},
		{"remove", [] { return MOLBFileRemoveKey(kPath, "key"); }},
	};
	for (const Op &op : ops) {
		for (const Site &s : sites) {
			unlink(kPath);
			WriteFile(kPath, before, 0644);
			ASSERT_EQ(chown(kPath, 1234, 5678), 0);
			MOLBErrorSet(0);
			MOLBFaultSimSet(s.site, s.nth, EIO, 1);
			EXPECT_EQ(op.run(), -1) << op.name << " / " << s.name;
			int err = errno;
			MOLBFaultSimReset();
			EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_WRITE) << op.name << " / " << s.name;
			EXPECT_EQ(err, EIO) << op.name << " / " << s.name;
			EXPECT_EQ(ReadFile(kPath), before) << op.name << " / " << s.name;
			ExpectOnly(kDir, {"zepainfo.conf"});
		}
	}
	// And with no fault the same calls go through.
	unlink(kPath);
	WriteFile(kPath, before);
	EXPECT_EQ(MOLBFileSetKeyValue(kPath, "key", "new", kQuoted), 1);
	EXPECT_EQ(ReadFile(kPath), "a=1\n key =\"new\"\n#c\nb=3");
}

TEST_F(KeyValueFile, CreatingAMissingFileFailsWhole)
{
	for (int site : {MOLB_FAULT_FSYNC, MOLB_FAULT_FCLOSE}) {
		MOLBErrorSet(0);
		MOLBFaultSimSet(site, 1, EIO, 1);
		EXPECT_EQ(MOLBFileSetKeyValue(kPath, "key", "v", kQuoted), -1);
		MOLBFaultSimReset();
		EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_WRITE);
		ExpectOnly(kDir, {});
	}
}

TEST_F(KeyValueFile, TruncateEmptiesAndReportsFailure)
{
	WriteFile(kPath, "old log\n", 0640);
	EXPECT_EQ(MOLBFileTruncate(kPath), 0);
	EXPECT_EQ(ReadFile(kPath), "");
	struct stat st;
	ASSERT_EQ(stat(kPath, &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0640u);

	MOLBErrorSet(0);
	EXPECT_EQ(MOLBFileTruncate("/tmp/kv/no/such"), -1);
	EXPECT_EQ(MOLBFileTruncate("/tmp/kv"), -1);
	const std::string ro = std::string(ZEPA_TEST_SOURCE_DIR) + "/CMakeLists.txt";
	const auto text = ReadFile(ro);
	EXPECT_EQ(MOLBFileTruncate(ro.c_str()), -1);
	EXPECT_EQ(ReadFile(ro), text);
	EXPECT_EQ(MOLBFileTruncate(NULL), -1);
	MOLBFaultSimSet(MOLB_FAULT_FCLOSE, 1, EIO, 1);
	EXPECT_EQ(MOLBFileTruncate(kPath), -1);
	EXPECT_EQ(MOLBErrorGet(), 0) << "sets no code";
}

TEST_F(KeyValueFile, AppendLogWritesTheMessageAsText)
{
	const char *log = "/tmp/kv/update.log";
	EXPECT_EQ(MOLBFileAppendLog(log, "100% done %s %n"), 0);
	EXPECT_EQ(MOLBFileAppendLog(log, ""), 0);
	EXPECT_EQ(MOLBFileAppendLog(log, "next"), 0);
	EXPECT_EQ(ReadFile(log), "100% done %s %n\n\nnext\n");
}

TEST_F(KeyValueFile, AppendLogReportsEveryLostLine)
{
	const char *log = "/tmp/kv/update.log";
	struct Case {
		const char *path;
		const char *message;
		int site;
		int32_t code;
	} cases[] = {
		{NULL, "m", 0, MOLB_ERR_BAD_PARAM},
		{log, NULL, 0, MOLB_ERR_BAD_PARAM},
		{"/tmp/kv/no/such.log", "m", 0, MOLB_ERR_OPEN},
		{"/tmp/kv", "m", 0, MOLB_ERR_OPEN},
		{"/dev/full", "m", 0, MOLB_ERR_WRITE}, // the flush fails
		{log, "m", MOLB_FAULT_FCLOSE, MOLB_ERR_WRITE},
	};
	for (const Case &c : cases) {
		MOLBErrorSet(0);
		if (c.site != 0)
			MOLBFaultSimSet(c.site, 1, EIO, 1);
		EXPECT_EQ(MOLBFileAppendLog(c.path, c.message), -1) << (c.path ? c.path : "");
		MOLBFaultSimReset();
		EXPECT_EQ(MOLBErrorGet(), c.code) << (c.path ? c.path : "");
	}
	// A failed sync alone loses nothing that was written.
	MOLBFaultSimSet(MOLB_FAULT_FSYNC, 1, EIO, 1);
	EXPECT_EQ(MOLBFileAppendLog(log, "kept"), 0);
	EXPECT_EQ(ReadFile(log), "m\nkept\n");
}

TEST_F(KeyValueFile, RemoveUnlinks)
{
	WriteFile(kPath, "x");
	MOLBErrorSet(0);
	EXPECT_EQ(MOLBFileRemove(kPath), 0);
	EXPECT_FALSE(testkit::Exists(kPath));
	EXPECT_EQ(MOLBFileRemove(kPath), -1);
	EXPECT_EQ(errno, ENOENT);
	EXPECT_EQ(MOLBFileRemove(NULL), -1);
	EXPECT_EQ(MOLBErrorGet(), 0) << "sets no code";
}

// What an ordinary user (uid 1000) can leave where a root tool will write.
enum class Plant { danglingLink, linkToFile, fifo };

const char kVictim[] = "/etc/victim";

void PlantAt(const char *path, Plant kind)
{
	switch (kind) {
	case Plant::danglingLink:
		ASSERT_EQ(symlink(kVictim, path), 0);
		break;
	case Plant::linkToFile:
		WriteFile(kVictim, "root's own\n", 0600);
		ASSERT_EQ(symlink(kVictim, path), 0);
		break;
	case Plant::fifo:
		ASSERT_EQ(mkfifo(path, 0666), 0);
		break;
	}
	ASSERT_EQ(lchown(path, 1000, 1000), 0);
}

// Every writer of the file family, on a path that holds what a user planted there: the
// call fails with 0x0900 at once, the planted thing is still there as it was, the file
// a link names is neither created nor changed, and no temporary is left.
TEST_F(KeyValueFile, PlantedLinkOrFifoIsNeverFollowedNorOpened)
{
	struct Op {
		const char *name;
		int32_t (*run)();
	} ops[] = {
		{"set", [] { return MOLBFileSetKeyValue(kPath, "key", "v", kQuoted); }},
		{"remove", [] { return MOLBFileRemoveKey(kPath, "key"); }},
		{"set line", [] { return MOLBFileSetLine(kPath, "key", "key=v", 0); }},
		{"add line", [] { return MOLBFileAddLine(kPath, NULL, "key=v", OP_ADD_AFTER); }},
		{"add line before", [] { return MOLBFileAddLine(kPath, NULL, "key=v", 0); }},
		{"section", [] {
			 MOLBSZHASH *pairs = MOLBSzHashAlloc(4);
			 MOLBSzHashSetValue(&pairs, "key", "v");
			 int32_t r = ErrMOLBFileAddSection(kPath, "share", pairs, NULL);
			 MOLBSzHashFree(pairs);
			 return r;
		 }},
	};
	testkit::NoHang guard(30);
	for (Plant kind : {Plant::danglingLink, Plant::linkToFile, Plant::fifo}) {
		for (const Op &op : ops) {
			SCOPED_TRACE(std::string(op.name) + " / plant " + std::to_string(int(kind)));
			unlink(kPath);
			unlink(kVictim);
			PlantAt(kPath, kind);
			MOLBErrorSet(0);
			EXPECT_EQ(op.run(), -1);
			EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_OPEN);
			struct stat st;
			ASSERT_EQ(lstat(kPath, &st), 0);
			EXPECT_EQ(kind == Plant::fifo ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode), true);
			EXPECT_EQ(st.st_uid, 1000u);
			if (kind == Plant::linkToFile)
				EXPECT_EQ(ReadFile(kVictim), "root's own\n");
			else
				EXPECT_FALSE(testkit::Exists(kVictim));
			ExpectOnly(kDir, {"zepainfo.conf"});
		}
	}
}

// The readers and the truncate on a path that holds a FIFO, a device or a link: a reader
// refuses what is not a regular file at once with 0x0900 (a FIFO would block it for
// ever, a device feed it for ever) and reads a regular file through a link; the truncate
// refuses all of them, emptying and creating nothing. A regression ends in the guard's
// failure, not a hang.
TEST_F(KeyValueFile, ReadersAndTruncateRefuseFifosDevicesAndLinks)
{
	const char kTarget[] = "/tmp/kv/target";
	const std::string text = "[s]\nkey=1\n";
	struct Reader {
		const char *name;
		int32_t (*run)();
		int32_t result; // through a link to the file
	} readers[] = {
		{"get key value", [] {
			 char buf[16];
			 return MOLBFileGetKeyValue(kPath, "key", buf, sizeof buf, 0);
		 }, 2},
		{"get line", [] {
			 char buf[64];
			 return MOLBFileGetLine(kPath, "key", buf, sizeof buf, 0);
		 }, 6},
		{"get section", [] {
			 MOLBSZHASH *pairs = MOLBSzHashAlloc(0);
			 int32_t r = MOLBFileGetSection(kPath, "s", &pairs);
			 MOLBSzHashFree(pairs);
			 return r;
		 }, 1},
	};
	enum Kind { kFifo, kLinkToFifo, kLinkToDevice, kLinkToFile, kDanglingLink };
	const char *const names[] = {"FIFO", "link to a FIFO", "link to a device", "link to a file",
	                             "dangling link"};
	auto plant = [&](Kind kind) {
		unlink(kPath);
		unlink(kTarget);
		if (kind == kFifo) {
			ASSERT_EQ(mkfifo(kPath, 0666), 0);
			return;
		}
		if (kind == kLinkToFifo) {
			ASSERT_EQ(mkfifo(kTarget, 0666), 0);
		} else if (kind == kLinkToFile) {
			WriteFile(kTarget, text, 0640);
		}
		ASSERT_EQ(symlink(kind == kLinkToDevice ? "/dev/zero" : kTarget, kPath), 0);
	};
	auto target = [&] {
		struct stat st;
		if (lstat(kTarget, &st) != 0)
			return std::string("<none>");
		return S_ISFIFO(st.st_mode) ? std::string("<fifo>") : ReadFile(kTarget).value_or("?");
	};
	testkit::NoHang guard(30);
	for (Kind kind : {kFifo, kLinkToFifo, kLinkToDevice, kLinkToFile, kDanglingLink}) {
		SCOPED_TRACE(names[kind]);
		ASSERT_NO_FATAL_FAILURE(plant(kind));
		const std::string before = target();
		for (const Reader &r : readers) {
			SCOPED_TRACE(r.name);
			MOLBErrorSet(0);
			if (kind == kLinkToFile) {
				EXPECT_EQ(r.run(), r.result);
				EXPECT_EQ(MOLBErrorGet(), 0);
			} else {
				EXPECT_EQ(r.run(), -1);
				EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_OPEN);
			}
		}
		MOLBErrorSet(0);
		EXPECT_EQ(MOLBFileTruncate(kPath), -1);
		EXPECT_EQ(MOLBErrorGet(), 0) << "sets no code";
		EXPECT_EQ(target(), before);
		struct stat st;
		ASSERT_EQ(lstat(kPath, &st), 0);
		EXPECT_TRUE(kind == kFifo ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode));
	}
	unlink(kPath);
	unlink(kTarget);
}

// The names of what lies beside the file, other than the file itself.
std::vector<std::string> Beside()
{
	std::vector<std::string> names = testkit::ListDir(kDir);
	std::erase(names, "zepainfo.conf");
	return names;
}

// Copies that killed rewrites left are removed by the next rewrite, whether the file
// exists or is created; what only looks like one, or belongs to a rewrite that still
// runs, stays.
TEST_F(KeyValueFile, StaleTemporariesGoBeforeTheNextRewrite)
{
	testkit::NoHang guard(30);
	for (bool exists : {true, false}) {
		SCOPED_TRACE(exists ? "rewrite" : "create");
		std::string dir = kDir;
		testkit::Shell("rm -rf /tmp/kv; mkdir -p /tmp/kv");
		if (exists)
			WriteFile(kPath, "a=1\n");
		const std::string base = kPath;
		WriteFile(base + ".Ab12Yz", "stale, mkstemp's mode\n", 0600);
		WriteFile(base + ".Qq7QQQ", "stale, after it took the file's mode\n", 0644);
		WriteFile(base + ".Live01", "a rewrite of another process\n", 0600);
		testkit::HeldLock live(base + ".Live01", true);
		WriteFile(base + ".User01", "a user's\n", 0600);
		ASSERT_EQ(chown((base + ".User01").c_str(), 1000, 1000), 0);
		ASSERT_EQ(symlink(kVictim, (base + ".Link01").c_str()), 0);
		ASSERT_EQ(mkfifo((base + ".Fifo01").c_str(), 0600), 0);
		ASSERT_EQ(link((base + ".Qq7QQQ").c_str(), (base + ".Twice1").c_str()), 0);
		WriteFile(base + ".backup2", "seven letters\n");
		WriteFile(base + ".bak", "three letters\n");
		WriteFile(base + ".backup", "a person's copy: six letters, none capital\n");
		WriteFile(base + ".old001", "a person's copy: no capital\n");
		WriteFile(base + ".a-b_cd", "not mkstemp's letters\n");
		WriteFile(dir + "/other.conf.Xy12Zw", "another file's\n");

		EXPECT_EQ(MOLBFileSetKeyValue(kPath, "key", "v", kQuoted), 1);
		EXPECT_EQ(ReadFile(kPath), exists ? "a=1\nkey=\"v\"\n" : "key=\"v\"\n");
		std::vector<std::string> kept = {
			"other.conf.Xy12Zw",    "zepainfo.conf.Fifo01", "zepainfo.conf.Link01",
			"zepainfo.conf.Live01", "zepainfo.conf.Qq7QQQ", "zepainfo.conf.Twice1",
			"zepainfo.conf.User01", "zepainfo.conf.a-b_cd", "zepainfo.conf.backup",
			"zepainfo.conf.backup2", "zepainfo.conf.bak",   "zepainfo.conf.old001"};
		// The copy with two names is no rewrite's; once the other name is gone it is.
		EXPECT_EQ(Beside(), kept);
		ASSERT_EQ(unlink((base + ".Twice1").c_str()), 0);
		EXPECT_EQ(MOLBFileRemoveKey(kPath, "key"), 1);
		std::erase(kept, "zepainfo.conf.Qq7QQQ");
		std::erase(kept, "zepainfo.conf.Twice1");
		EXPECT_EQ(Beside(), kept);
		EXPECT_FALSE(testkit::Exists(kVictim));
	}
}

// Rewrites and creations killed at random moments, as a power cut or kill -9 would end
// them: a reader finds the whole old file (or none) or the whole new one, never a part,
// and the copies left behind never pile up.
TEST_F(KeyValueFile, KilledRewritesLeaveWholeFilesAndNoPileOfCopies)
{
	const std::string big(512 * 1024, 'v');
	// How long one rewrite of this size takes here, so that the kills fall across it.
	WriteFile(kPath, "key=\"" + big + "\"\n");
	auto start = std::chrono::steady_clock::now();
	ASSERT_EQ(MOLBFileSetKeyValue(kPath, "key", big.c_str(), kQuoted), 1);
	long span = std::chrono::duration_cast<std::chrono::microseconds>(
	                std::chrono::steady_clock::now() - start).count();
	std::mt19937 rng(20261212);
	int whole = 0, unchanged = 0, mostCopies = 0;
	for (int round = 0; round < 120; round++) {
		SCOPED_TRACE(round);
		if (round % 3 == 0)
			unlink(kPath); // a third of them create the file
		const std::optional<std::string> before = ReadFile(kPath);
		const std::string value = std::to_string(round) + big;
		int ready[2];
		ASSERT_EQ(pipe(ready), 0);
		pid_t pid = fork();
		ASSERT_GE(pid, 0);
		if (pid == 0) {
			close(ready[0]);
			char c = 1;
			if (write(ready[1], &c, 1) != 1)
				_exit(2);
			_exit(MOLBFileSetKeyValue(kPath, "key", value.c_str(), kQuoted) == 1 ? 0 : 1);
		}
		close(ready[1]);
		char c;
		ASSERT_EQ(read(ready[0], &c, 1), 1);
		close(ready[0]);
		usleep(std::uniform_int_distribution<long>(0, span * 3 / 2 + 100)(rng));
		kill(pid, SIGKILL);
		int status;
		ASSERT_EQ(waitpid(pid, &status, 0), pid);
		ASSERT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) == 0);

		const std::optional<std::string> after = ReadFile(kPath);
		if (after == std::optional<std::string>("key=\"" + value + "\"\n"))
			whole++;
		else if (after == before)
			unchanged++;
		else
			ADD_FAILURE() << "a part: " << (after ? after->size() : 0) << " bytes";
		int copies = static_cast<int>(Beside().size());
		mostCopies = std::max(mostCopies, copies);
		EXPECT_LE(copies, 1);
	}
	// Both ends were met, so the kills fell across the rewrite.
	EXPECT_GT(whole, 0);
	EXPECT_GT(unchanged, 0);
	// The next rewrite that runs to its end leaves nothing beside the file.
	EXPECT_EQ(MOLBFileSetKeyValue(kPath, "key", "last", kQuoted), 1);
	EXPECT_EQ(Beside(), std::vector<std::string>{});
	RecordProperty("most_copies", mostCopies);
}

// The rename is made durable: a failed sync of the directory after it is reported, even
// though the new file is already in place.
TEST_F(KeyValueFile, DirectoryIsSyncedAfterTheRename)
{
	for (bool exists : {true, false}) {
		SCOPED_TRACE(exists ? "rewrite" : "create");
		unlink(kPath);
		if (exists)
			WriteFile(kPath, "key=1\n");
		MOLBErrorSet(0);
		MOLBFaultSimSet(MOLB_FAULT_DIR_FSYNC, 1, EIO, 1);
		EXPECT_EQ(MOLBFileSetKeyValue(kPath, "key", "2", NULL), -1);
		EXPECT_EQ(errno, EIO);
		MOLBFaultSimReset();
		EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_WRITE);
		EXPECT_EQ(ReadFile(kPath), "key=2\n");
		ExpectOnly(kDir, {"zepainfo.conf"});
	}
}

} // namespace

namespace {

// Runs fn in that many child processes at once, each rounds times; the children's exit
// statuses (0 when every call of theirs succeeded).
std::vector<int> RunTogether(int children, int rounds, int32_t (*fn)(int child, int round))
{
	int go[2];
	EXPECT_EQ(pipe(go), 0);
	std::vector<pid_t> pids;
	for (int child = 0; child < children; child++) {
		pid_t pid = fork();
		if (pid == 0) {
			close(go[1]);
			char c;
			if (read(go[0], &c, 1) != 0)
				_exit(3);
			int failures = 0;
			for (int round = 0; round < rounds; round++)
				failures += fn(child, round) == 1 ? 0 : 1;
			_exit(failures == 0 ? 0 : 1);
		}
		pids.push_back(pid);
	}
	close(go[0]);
	close(go[1]); // every child starts now
	std::vector<int> statuses;
	for (pid_t pid : pids) {
		int status = -1;
		waitpid(pid, &status, 0);
		statuses.push_back(status);
	}
	return statuses;
}

}

// Writers of one file that take no lock (the updater's message file, two updaters at
// once): each clears the debris of killed rewrites, but never the copy of a rewrite that
// still runs, so no call fails for the other's sake and nothing is left beside the file.
TEST_F(KeyValueFile, RewritersWithoutALockNeverRemoveEachOthersCopy)
{
	testkit::NoHang guard(120);
	for (bool exists : {true, false}) {
		SCOPED_TRACE(exists ? "rewrite" : "create");
		unlink(kPath);
		if (exists)
			WriteFile(kPath, "a=1\n");
		std::vector<int> statuses = RunTogether(4, 400, [](int child, int round) {
			if (round % 2 == 1 && child % 2 == 1)
				unlink(kPath);
			std::string key = "k" + std::to_string(child);
			return MOLBFileSetKeyValue(kPath, key.c_str(), std::to_string(round).c_str(),
			                           kQuoted);
		});
		for (int status : statuses)
			EXPECT_EQ(status, 0) << "a rewrite failed while the other ran";
		EXPECT_EQ(Beside(), std::vector<std::string>{});
	}
}

// A user's process swaps the file for a link to root's file, a dangling link and a FIFO
// in a loop while root's writers run: whichever each writer meets between its checks and
// its writes, the file a link names is never written nor created, no writer hangs, and no
// copy is left beside the file.
TEST_F(KeyValueFile, FileSwappedForLinksWhileWritersRunIsNeverFollowed)
{
	testkit::NoHang guard(120);
	WriteFile(kVictim, "root's own\n", 0600);
	unlink("/etc/pwned");
	WriteFile(kPath, "key=0\n");
	pid_t swapper = fork();
	if (swapper == 0) {
		const std::string dir = kDir;
		for (unsigned i = 0;; i++) {
			std::string next = dir + "/next";
			switch (i % 4) {
			case 0: (void)!symlink(kVictim, next.c_str()); break;
			case 1: (void)!symlink("/etc/pwned", next.c_str()); break;
			case 2: (void)!mkfifo(next.c_str(), 0666); break;
			default: {
				int fd = open(next.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
				(void)!write(fd, "key=1\n", 6);
				close(fd);
			}
			}
			rename(next.c_str(), kPath);
		}
	}
	ASSERT_GT(swapper, 0);
	int32_t (*writers[])() = {
		[] { return MOLBFileSetKeyValue(kPath, "key", "v", kQuoted); },
		[] { return MOLBFileRemoveKey(kPath, "other"); },
		[] { return MOLBFileSetLine(kPath, "key", "key=w", 0); },
		[] { return MOLBFileAddLine(kPath, NULL, "added=1", OP_ADD_AFTER); },
		[] { return MOLBFileAddLine(kPath, NULL, "first=1", 0); },
		[] {
			MOLBSZHASH *pairs = MOLBSzHashAlloc(4);
			MOLBSzHashSetValue(&pairs, "key", "v");
			int32_t r = ErrMOLBFileAddSection(kPath, "share", pairs, NULL);
			MOLBSzHashFree(pairs);
			return r;
		},
	};
	int succeeded = 0;
	for (int round = 0; round < 3000; round++)
		succeeded += writers[round % std::size(writers)]() == 1 ? 1 : 0;
	kill(swapper, SIGKILL);
	waitpid(swapper, nullptr, 0);
	EXPECT_EQ(ReadFile(kVictim), "root's own\n");
	EXPECT_FALSE(testkit::Exists("/etc/pwned"));
	std::vector<std::string> beside = Beside();
	std::erase(beside, "next");
	EXPECT_EQ(beside, std::vector<std::string>{});
	// The writers met a plain file often enough for the race to be run.
	EXPECT_GT(succeeded, 0);
	RecordProperty("succeeded", succeeded);
}
