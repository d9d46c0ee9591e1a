/*
 * Tests the line-oriented file helpers: matching a line against a key with prefix, suffix and case
 * flags, reading the first or last matching line, and rewriting a file to set, delete, insert or
 * substitute text. Each test writes a fixture under /tmp/lines and clears the library's error code
 * with MOLBErrorSet(0). It then calls one helper and checks the return value, the error code, the
 * file's bytes and that the directory holds only the expected names. Failures the file system
 * cannot produce are injected through the fault simulator, which MOLBFaultSimSet arms for the nth
 * call of a site and the fixture resets around every test. A static initializer lets the test
 * binary also act as a child writer, which the last test runs under strace and kills at each
 * traced system call.
 */
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../sdk/base/fault/fault_sim.h"
#include "molb_error.h"
#include "molb_file.h"
#include "testkit.h"

// A copy of this program started with ZEPA_LINE_APPEND set appends that line at the end
// of the file /tmp/lines/append in place and exits with the result: the writer that the
// append's kill sweep stops under strace.
static const int gAppendChild = [] {
	// This runs during static initialization, before gtest starts, so a child launched with the
	// variable never reaches the tests; without the variable the value is 0 and the binary runs
	// its tests normally.
	const char *line = getenv("ZEPA_LINE_APPEND");
	if (line == nullptr)
		return 0;
	// These access calls mark the start and end of the append in the strace log; TracedStops takes
	// only the calls between the two paths as kill points.
	access("/zepa-sweep-begins", F_OK);
	int rc = MOLBFileAddLine("/tmp/lines/append", NULL, line, OP_ADD_AFTER);
	access("/zepa-sweep-ends", F_OK);
	// _exit skips static destructors and gtest teardown; the exit status is 0 only when the append
	// returned 1.
	_exit(rc == 1 ? 0 : 1);
}();

namespace {

using testkit::ReadFile;
using testkit::WriteFile;

// All fixtures share this directory, so ExpectOnly can catch any temporary file a writer leaves
// next to its target.
const char kDir[] = "/tmp/lines";
const char kPath[] = "/tmp/lines/crontab";

class LineFile : public ::testing::Test {
protected:
	// The simulator is reset on entry so a fault armed by an earlier test cannot fire here, and
	// again on exit in case an assertion ended a test before its own reset.
	void SetUp() override
	{
		testkit::MakeDirs(kDir);
		MOLBFaultSimReset();
	}
	void TearDown() override { MOLBFaultSimReset(); }
};

// The listing is compared as a whole vector, so an empty list means the directory must hold
// nothing at all.
void ExpectOnly(const std::string &dir, const std::vector<std::string> &names)
{
	EXPECT_EQ(testkit::ListDir(dir), names) << "a temporary was left in " << dir;
}

TEST(FileLineMatch, FindFlags)
{
	// Flags combine with bitwise or, and each case reports 1 for a match and 0 otherwise.
	const int P = OP_FIND_PREFIX, S = OP_FIND_SUFFIX, N = OP_FIND_NOCASE;
	struct Case {
		const char *line;
		const char *key;
		int32_t flags;
		int32_t result;
	} cases[] = {
		{"smmsp:x:25:\n", "smmsp:", P, 1},
		{"a smmsp:x\n", "smmsp:", P, 0},
		{"a smmsp:x\n", "smmsp:", 0, 1},
		{" smmsp:x\n", "smmsp:", P, 0}, // leading blanks are part of the line
		{"run key", "key", S, 1},
		{"run key\n", "key", S, 1},
		{"run keyx\n", "key", S, 0},
		{"key\n", "longkey", S, 0},
		{"key abc\n", "key", P | S, 1}, // the prefix test decides
		{"abc key\n", "key", P | S, 0},
		{"abc\n", "c\n", 0, 1}, // a key may span the line end
		{"#key\n", "key", 0, 0},
		{";key\n", "key", 0, 0},
		{" #key\n", "#key", 0, 1},
		{"abc\n", "", 0, 1},
		{"abc\n", "", P | N, 1},
		{"#abc\n", "", 0, 0},
		{"", "", 0, 1},
		{"path = /volume1\n", "PATH", N, 1},
		{"path = /volume1\n", "PATH", 0, 0},
		{"Path = x\n", "pAtH", N | P, 1},
		{"stra\xc3\x9f" "e\n", "STRASSE", N, 1},    // ß upper-cases to SS
		{"xx\xc3\x9f\n", "SS", N | S, 1},
		// U+0149 grows from two bytes to three (U+02BC N): it must not turn into an
		// empty key that matches every line.
		{"abc\n", "\xc5\x89", N, 0},
		{"abc\n", "\xc5\x89", N | P, 0},
		{"\xca\xbcn\n", "\xc5\x89", N, 1},
		{"\xc5\x89\n", "\xca\xbcN", N | P, 1},
		// A line that grows six-fold (U+0390) is compared whole.
		{"\xce\x90\xce\x90\xce\x90\xce\x90 key\n", "KEY", N | S, 1},
		{"\xff key\n", "KEY", N, 0}, // not UTF-8: cannot be upper-cased
		{"\xff key\n", "key", 0, 1},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(MOLBFileLineMatch(c.line, c.key, c.flags), c.result)
		    << "line [" << c.line << "] key [" << c.key << "] flags " << c.flags;
	}
}

// Bad arguments and an allocation failure both return 0, the same as a non-match, so only the
// error code tells them apart.
TEST(FileLineMatch, Failures)
{
	struct Case {
		const char *line;
		const char *key;
		int32_t flags;
	} cases[] = {{NULL, "k", 0}, {"k", NULL, 0}, {"k", "k", -1}};
	for (const Case &c : cases) {
		MOLBErrorSet(0);
		EXPECT_EQ(MOLBFileLineMatch(c.line, c.key, c.flags), 0);
		EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
	}
	MOLBErrorSet(0);
	// OP_FIND_NOCASE is used because upper-casing needs memory, so the first allocation failing
	// makes the match fail.
	MOLBFaultSimSet(MOLB_FAULT_ALLOC, 1, ENOMEM, -1);
	EXPECT_EQ(MOLBFileLineMatch("key", "key", OP_FIND_NOCASE), 0);
	MOLBFaultSimReset();
	// The code is read after the reset, which shows that resetting the simulator leaves the
	// library's error code as it was.
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_NO_MEMORY);
}

// GetLine returns the matched line's length plus one, without its line end: "0123456789" gives 11,
// "x=1" gives 4 and an empty line gives 1. A size equal to that value fits the line and its
// terminator; with no match, including in an empty file, it returns 0 with MOLB_ERR_NOT_FOUND.
TEST_F(LineFile, GetLine)
{
	struct Case {
		const char *file;
		const char *key;
		int32_t flags;
		int32_t size;
		int32_t result;
		const char *line;
	} cases[] = {
		{"a\n0123456789\nb\n", "0123", 0, 11, 11, "0123456789"},
		{"a\n0123456789", "0123", 0, 11, 11, "0123456789"},
		{"x=1\nx=2\n", "x=", 0, 8, 4, "x=1"},
		{"x=1\nx=2\n", "x=", OP_FIND_LAST, 8, 4, "x=2"},
		{"#x=1\nx=2\n", "x", OP_FIND_PREFIX, 8, 4, "x=2"},
		{"#x=1\n x=2\n", "x", OP_FIND_PREFIX, 8, 0, ""},
		{"#x=1\n x=2\n", "x", 0, 8, 5, " x=2"},
		{"\n", "", 0, 8, 1, ""},
		{"a\nb\n", "c", 0, 8, 0, ""},
		{"", "", 0, 8, 0, ""},
	};
	for (const Case &c : cases) {
		WriteFile(kPath, c.file);
		char buf[16];
		// Filling the buffer with '@' shows exactly which bytes the call overwrote.
		memset(buf, '@', sizeof buf);
		MOLBErrorSet(0);
		EXPECT_EQ(MOLBFileGetLine(kPath, c.key, buf, c.size, c.flags), c.result) << c.file;
		EXPECT_EQ(MOLBErrorGet(), c.result == 0 ? MOLB_ERR_NOT_FOUND : 0);
		if (c.result > 0) {
			EXPECT_STREQ(buf, c.line);
			// The rest of the buffer is cleared, up to the size given.
			EXPECT_EQ(std::string(buf, c.size), std::string(c.line) + std::string(c.size - strlen(c.line), '\0'));
		}
	}
}

TEST_F(LineFile, GetLineFailures)
{
	WriteFile(kPath, "a\n0123456789\nb\n");
	char buf[16];
	memset(buf, '@', sizeof buf);
	MOLBErrorSet(0);
	// The line needs 11 bytes and only 10 are given: the call fails, clears the whole 10-byte
	// buffer, and leaves buf[10] untouched.
	EXPECT_EQ(MOLBFileGetLine(kPath, "0123", buf, 10, 0), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BUFFER_SMALL);
	EXPECT_EQ(std::string(buf, 10), std::string(10, '\0'));
	EXPECT_EQ(buf[10], '@');

	struct Case {
		const char *path;
		const char *key;
		char *buf;
		int32_t size;
		int32_t flags;
		int32_t code;
	} cases[] = {
		{NULL, "a", buf, 8, 0, MOLB_ERR_BAD_PARAM},
		{kPath, NULL, buf, 8, 0, MOLB_ERR_BAD_PARAM},
		{kPath, "a", NULL, 8, 0, MOLB_ERR_BAD_PARAM},
		{kPath, "a", buf, 0, 0, MOLB_ERR_BAD_PARAM},
		{kPath, "a", buf, -1, 0, MOLB_ERR_BAD_PARAM},
		{kPath, "a", buf, 8, -1, MOLB_ERR_BAD_PARAM},
		{"/tmp/lines/missing", "a", buf, 8, 0, MOLB_ERR_OPEN},
	};
	for (const Case &c : cases) {
		MOLBErrorSet(0);
		EXPECT_EQ(MOLBFileGetLine(c.path, c.key, c.buf, c.size, c.flags), -1);
		EXPECT_EQ(MOLBErrorGet(), c.code);
	}
	// A read that fails before the line is found is an error, not "no such line", and
	// so is a line that cannot be upper-cased for want of memory.
	MOLBFaultSimSet(MOLB_FAULT_READ, 2, EIO, 1);
	EXPECT_EQ(MOLBFileGetLine(kPath, "b", buf, 8, 0), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_READ);
	MOLBFaultSimSet(MOLB_FAULT_ALLOC, 2, ENOMEM, 1);
	EXPECT_EQ(MOLBFileGetLine(kPath, "B", buf, 8, OP_FIND_NOCASE), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_NO_MEMORY);
	MOLBFaultSimReset();
	// Once the simulator is reset, the same lookup matches "b" regardless of case and returns 2,
	// one more than the line's length.
	EXPECT_EQ(MOLBFileGetLine(kPath, "B", buf, 8, OP_FIND_NOCASE), 2);
	// A directory opens but cannot be read.
	MOLBErrorSet(0);
	EXPECT_EQ(MOLBFileGetLine(kDir, "b", buf, 8, 0), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_READ);
}

// SetLine replaces only the first matching line, or the last with OP_FIND_LAST, and deletes it
// when the text is NULL. It skips lines starting with # or ;, gives the new text a line end even
// where the old last line had none, and keeps a NUL byte elsewhere in the file.
TEST_F(LineFile, SetLineChangesExactlyOneLine)
{
	struct Case {
		std::string before;
		const char *key;
		const char *text;
		int32_t flags;
		int32_t result;
		std::string after;
	} cases[] = {
		{"a1\nb\na2\n", "a", "X", 0, 1, "X\nb\na2\n"},
		{"a1\nb\na2\n", "a", "X", OP_FIND_LAST, 1, "a1\nb\nX\n"},
		{"a1\nb\na2\n", "a", NULL, 0, 1, "b\na2\n"},
		{"a1\nb\na2\n", "a", NULL, OP_FIND_LAST, 1, "a1\nb\n"},
		{"a1\nb\na2", "a", "X", OP_FIND_LAST, 1, "a1\nb\nX\n"},
		{"#a\n;a\na\n", "a", "X", 0, 1, "#a\n;a\nX\n"},
		{"x a\na x\n", "a", "X", OP_FIND_PREFIX, 1, "x a\nX\n"},
		{"A\n", "a", "", OP_FIND_NOCASE, 1, "\n"},
		{"a\nb\n", "c", "X", 0, 0, "a\nb\n"},
		{"", "c", "X", 0, 0, ""},
		{std::string("\0z\na\n", 5), "a", "X", 0, 1, std::string("\0z\nX\n", 5)},
	};
	for (const Case &c : cases) {
		WriteFile(kPath, c.before);
		MOLBErrorSet(0);
		EXPECT_EQ(MOLBFileSetLine(kPath, c.key, c.text, c.flags), c.result) << c.before;
		EXPECT_EQ(MOLBErrorGet(), c.result == 0 ? MOLB_ERR_NOT_FOUND : 0);
		EXPECT_EQ(ReadFile(kPath), c.after) << c.before;
		// Only crontab may remain after each call, so no temporary file is left beside it on
		// success or on not-found.
		ExpectOnly(kDir, {"crontab"});
	}
}

// With no file present, SetLine creates one holding the text plus a line end and returns 1
// whatever the key is; with NULL text it creates an empty file.
TEST_F(LineFile, SetLineOnAMissingFile)
{
	EXPECT_EQ(MOLBFileSetLine(kPath, "any", "0 3 * * * root /bin/true", 0), 1);
	EXPECT_EQ(ReadFile(kPath), "0 3 * * * root /bin/true\n");
	unlink(kPath);
	EXPECT_EQ(MOLBFileSetLine(kPath, "any", NULL, 0), 1);
	EXPECT_EQ(ReadFile(kPath), "");
}

// A missing file is written directly; when that fails it is not left half-made.
TEST_F(LineFile, CreatingAMissingFileFailsWhole)
{
	for (int site : {MOLB_FAULT_FSYNC, MOLB_FAULT_FCLOSE}) {
		MOLBErrorSet(0);
		MOLBFaultSimSet(site, 1, EIO, 1);
		EXPECT_EQ(MOLBFileSetLine(kPath, "k", "line", 0), -1);
		EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_WRITE);
		MOLBErrorSet(0);
		MOLBFaultSimSet(site, 1, EIO, 1);
		EXPECT_EQ(MOLBFileAddLine(kPath, NULL, "line", OP_ADD_AFTER), -1);
		EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_WRITE);
		MOLBFaultSimReset();
		ExpectOnly(kDir, {});
	}
}

// AddLine inserts before the matching line, or after it with OP_ADD_AFTER, and OP_FIND_LAST picks
// the last match. With a NULL key the line goes at the start, or at the end with OP_ADD_AFTER; a
// missing final line end is supplied first. A key that matches nothing, even in an empty file,
// returns 0 and changes nothing.
TEST_F(LineFile, AddLine)
{
	const int A = OP_ADD_AFTER;
	struct Case {
		const char *before;
		const char *key;
		int32_t flags;
		int32_t result;
		const char *after;
	} cases[] = {
		{"a\nb\n", NULL, 0, 1, "L\na\nb\n"},
		{"", NULL, 0, 1, "L\n"},
		{"a\nb", NULL, A, 1, "a\nb\nL\n"},
		{"a\n", NULL, A, 1, "a\nL\n"},
		{"", NULL, A, 1, "L\n"},
		{"x\na\ny\n", "a", 0, 1, "x\nL\na\ny\n"},
		{"x\na\ny\n", "a", A, 1, "x\na\nL\ny\n"},
		{"x\na", "a", A, 1, "x\na\nL\n"},
		{"a1\na2\nb\n", "a", A | OP_FIND_LAST, 1, "a1\na2\nL\nb\n"},
		{"a1\na2\nb\n", "a", OP_FIND_LAST, 1, "a1\nL\na2\nb\n"},
		{"#a\nb\n", "a", A, 0, "#a\nb\n"},
		{"", "a", A, 0, ""},
		{"pid file = x\nlock file = /var/run/rsyncd.lock\nlog file = y\n", "lock file =", A, 1,
		 "pid file = x\nlock file = /var/run/rsyncd.lock\nL\nlog file = y\n"},
	};
	for (const Case &c : cases) {
		WriteFile(kPath, c.before);
		MOLBErrorSet(0);
		EXPECT_EQ(MOLBFileAddLine(kPath, c.key, "L", c.flags), c.result)
		    << c.before << " key " << (c.key ? c.key : "(none)");
		EXPECT_EQ(MOLBErrorGet(), c.result == 0 ? MOLB_ERR_NOT_FOUND : 0);
		EXPECT_EQ(ReadFile(kPath), c.after) << c.before << " key " << (c.key ? c.key : "(none)");
		ExpectOnly(kDir, {"crontab"});
	}
	// A missing file differs from the not-found case above: it is created holding just the line,
	// even though the key "a" cannot match.
	unlink(kPath);
	EXPECT_EQ(MOLBFileAddLine(kPath, "a", "L", OP_ADD_AFTER), 1);
	EXPECT_EQ(ReadFile(kPath), "L\n");
}

// ReplaceSubStr returns 2 when it replaced anything and 0 with MOLB_ERR_NOT_FOUND otherwise.
// Matches are taken left to right without overlap, so "aaaa" with "aa" to "a" becomes "aa", not
// "a". Replacing "\n" itself joins the lines.
TEST_F(LineFile, ReplaceSubStr)
{
	struct Case {
		std::string before;
		const char *oldText;
		const char *newText;
		int32_t result;
		std::string after;
	} cases[] = {
		{"aaaa\n", "aa", "a", 2, "aa\n"},
		{"abab", "a", "aa", 2, "aabaab"},
		{"-uamlist uams_guest.so,uams_clrtxt.so\nx uams_guest.so\n", "uams_guest.so",
		 "uams_noguest.so", 2, "-uamlist uams_noguest.so,uams_clrtxt.so\nx uams_noguest.so\n"},
		{"a\nb\n", "a\nb", "x", 0, "a\nb\n"}, // an old text never spans two lines
		{"a\nb\n", "\n", "", 2, "ab"},
		{std::string("x\0x\n", 4), "x", "y", 2, std::string("y\0y\n", 4)},
		{"abc\n", "z", "y", 0, "abc\n"},
		{"", "z", "y", 0, ""},
	};
	for (const Case &c : cases) {
		WriteFile(kPath, c.before);
		MOLBErrorSet(0);
		EXPECT_EQ(MOLBFileReplaceSubStr(kPath, c.oldText, c.newText), c.result) << c.before;
		EXPECT_EQ(MOLBErrorGet(), c.result == 0 ? MOLB_ERR_NOT_FOUND : 0);
		EXPECT_EQ(ReadFile(kPath), c.after) << c.before;
		ExpectOnly(kDir, {"crontab"});
	}
}

// Every writer refuses a text that would add or split lines, before touching anything.
TEST_F(LineFile, WritersRefuseBadArguments)
{
	// The file is rewritten before each case, so a writer that touched it despite refusing would
	// show in the comparison.
	const std::string before = "a\nb\n";
	struct Case {
		const char *name;
		std::function<int32_t()> run;
	} cases[] = {
		{"set \\n", [] { return MOLBFileSetLine(kPath, "a", "x\ny", 0); }},
		{"set \\r", [] { return MOLBFileSetLine(kPath, "a", "x\r", 0); }},
		{"set no key", [] { return MOLBFileSetLine(kPath, NULL, "x", 0); }},
		{"set no path", [] { return MOLBFileSetLine(NULL, "a", "x", 0); }},
		{"set flags", [] { return MOLBFileSetLine(kPath, "a", "x", -1); }},
		{"add \\n", [] { return MOLBFileAddLine(kPath, NULL, "x\n", OP_ADD_AFTER); }},
		{"add \\r", [] { return MOLBFileAddLine(kPath, "a", "\rx", 0); }},
		{"add no line", [] { return MOLBFileAddLine(kPath, "a", NULL, 0); }},
		{"add no path", [] { return MOLBFileAddLine(NULL, "a", "x", 0); }},
		{"add flags", [] { return MOLBFileAddLine(kPath, "a", "x", -1); }},
		{"replace \\n", [] { return MOLBFileReplaceSubStr(kPath, "a", "x\ny"); }},
		{"replace empty", [] { return MOLBFileReplaceSubStr(kPath, "", "x"); }},
		{"replace no old", [] { return MOLBFileReplaceSubStr(kPath, NULL, "x"); }},
		{"replace no new", [] { return MOLBFileReplaceSubStr(kPath, "a", NULL); }},
		{"replace no path", [] { return MOLBFileReplaceSubStr(NULL, "a", "x"); }},
	};
	for (const Case &c : cases) {
		WriteFile(kPath, before);
		MOLBErrorSet(0);
		EXPECT_EQ(c.run(), -1) << c.name;
		EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM) << c.name;
		EXPECT_EQ(ReadFile(kPath), before) << c.name;
	}
	// With the file removed, a refused text must not create it either.
	unlink(kPath);
	EXPECT_EQ(MOLBFileSetLine(kPath, "a", "x\ny", 0), -1);
	EXPECT_EQ(MOLBFileAddLine(kPath, NULL, "x\ny", 0), -1);
	ExpectOnly(kDir, {});
}

// This shared list lets the file-system, ownership and fault-sweep tests run every write path
// alike on a fixture containing the line "b".
struct Writer {
	const char *name;
	int32_t (*run)(const char *path);
};
const Writer kWriters[] = {
	{"set", [](const char *p) { return MOLBFileSetLine(p, "b", "X", 0); }},
	{"set last", [](const char *p) { return MOLBFileSetLine(p, "b", "X", OP_FIND_LAST); }},
	{"delete", [](const char *p) { return MOLBFileSetLine(p, "b", NULL, 0); }},
	{"add first", [](const char *p) { return MOLBFileAddLine(p, NULL, "X", 0); }},
	{"add after", [](const char *p) { return MOLBFileAddLine(p, "b", "X", OP_ADD_AFTER); }},
	{"replace", [](const char *p) { return MOLBFileReplaceSubStr(p, "b", "X"); }},
};

TEST_F(LineFile, RewriteFailuresOfTheFileSystem)
{
	testkit::MakeDirs("/tmp/lines/dir");
	// This file is expected on a read-only mount, so opening it for writing fails with EROFS,
	// while a directory at the target path fails with MOLB_ERR_OPEN.
	const std::string ro = std::string(ZEPA_TEST_SOURCE_DIR) + "/CMakeLists.txt";
	const auto roText = ReadFile(ro);
	for (const Writer &w : kWriters) {
		MOLBErrorSet(0);
		EXPECT_EQ(w.run("/tmp/lines/dir"), -1) << w.name;
		EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_OPEN) << w.name;
		MOLBErrorSet(0);
		EXPECT_EQ(w.run(ro.c_str()), -1) << w.name;
		EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_OPEN) << w.name;
		EXPECT_EQ(errno, EROFS) << w.name;
	}
	// The in-place append fails there too and leaves the text byte for byte unchanged.
	EXPECT_EQ(MOLBFileAddLine(ro.c_str(), NULL, "X", OP_ADD_AFTER), -1);
	EXPECT_EQ(ReadFile(ro), roText);
	ExpectOnly(kDir, {"dir"});
	ExpectOnly("/tmp/lines/dir", {});
}

TEST_F(LineFile, RewriteKeepsOwnerGroupAndMode)
{
	for (const Writer &w : kWriters) {
		unlink(kPath);
		// Writable to the sandbox's root, which has no DAC override, for the "r+" open.
		WriteFile(kPath, "a\nb\nc\n", 0646);
		// A rewrite must carry the fixture's owner, group and mode over to the result.
		ASSERT_EQ(chown(kPath, 1234, 5678), 0);
		EXPECT_EQ(w.run(kPath), 1) << w.name;
		struct stat st;
		ASSERT_EQ(stat(kPath, &st), 0);
		EXPECT_EQ(st.st_uid, 1234u) << w.name;
		EXPECT_EQ(st.st_gid, 5678u) << w.name;
		EXPECT_EQ(st.st_mode & 07777, 0646u) << w.name;
	}
}

// Every failure the file system cannot produce on demand, and every read in turn:
// the call fails with its code and errno, the file is byte for byte what it was, and
// no temporary is left.
TEST_F(LineFile, FaultSweepLeavesTheFileAsItWas)
{
	// The fixture has no final line end and includes a commented "#b", so last-line handling and
	// comment skipping are both exercised during the faults.
	const std::string before = "a\nb\n#b\nc\nb";
	for (const Writer &w : kWriters) {
		struct Site {
			int site;
			int32_t code;
		} sites[] = {
			{MOLB_FAULT_READ, MOLB_ERR_READ},     {MOLB_FAULT_FSYNC, MOLB_ERR_WRITE},
			{MOLB_FAULT_FCHOWN, MOLB_ERR_WRITE},  {MOLB_FAULT_FCHMOD, MOLB_ERR_WRITE},
			{MOLB_FAULT_FCLOSE, MOLB_ERR_WRITE},
		};
		for (const Site &s : sites) {
			// nth arms each call of the site in turn until the writer finally succeeds, which
			// means the fault landed past the site's last call. The bound of 30 stops a writer
			// that never succeeds.
			for (int nth = 1;; nth++) {
				ASSERT_LT(nth, 30) << w.name;
				unlink(kPath);
				WriteFile(kPath, before, 0646);
				ASSERT_EQ(chown(kPath, 1234, 5678), 0);
				MOLBErrorSet(0);
				MOLBFaultSimSet(s.site, nth, EIO, 1);
				int32_t rc = w.run(kPath);
				// errno is saved at once, before the reset and any later call can overwrite it.
				int err = errno;
				MOLBFaultSimReset();
				if (rc > 0) {
					// Past the last call of this site: the sweep is complete.
					EXPECT_GT(nth, 1) << w.name << " site " << s.site << " never reached";
					break;
				}
				EXPECT_EQ(rc, -1) << w.name << " site " << s.site << " call " << nth;
				EXPECT_EQ(MOLBErrorGet(), s.code) << w.name << " site " << s.site << " call " << nth;
				EXPECT_EQ(err, EIO) << w.name << " site " << s.site << " call " << nth;
				EXPECT_EQ(ReadFile(kPath), before) << w.name << " site " << s.site << " call " << nth;
				ExpectOnly(kDir, {"crontab"});
			}
		}
	}
}

// The append at the end writes the file in place: a failure cuts it back.
TEST_F(LineFile, AppendInPlaceFailsWhole)
{
	// The fixture lacks a final line end, so the failed append must also undo the line end it
	// would have added.
	WriteFile(kPath, "a\nb");
	MOLBErrorSet(0);
	MOLBFaultSimSet(MOLB_FAULT_FSYNC, 1, EIO, 1);
	EXPECT_EQ(MOLBFileAddLine(kPath, NULL, "X", OP_ADD_AFTER), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_WRITE);
	EXPECT_EQ(ReadFile(kPath), "a\nb");

	// About 60000 bytes of crontab lines followed by an 8000-byte line are meant to exhaust
	// /mnt/small. The append must then fail with ENOSPC and cut the file back to its old text.
	const std::string full = "/mnt/small/crontab";
	std::string text;
	while (text.size() < 60000)
		text += "0 3 * * * root /usr/bin/true " + std::string(30, 'x') + "\n";
	WriteFile(full, text);
	MOLBErrorSet(0);
	EXPECT_EQ(MOLBFileAddLine(full.c_str(), NULL, std::string(8000, 'y').c_str(), OP_ADD_AFTER), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_WRITE);
	EXPECT_EQ(errno, ENOSPC);
	EXPECT_EQ(ReadFile(full), text);
	ExpectOnly("/mnt/small", {"crontab"});
}

// An append in place killed at each of its calls in turn: the file holds the line whole
// with its line end (and the one the old last line lacked), or not at all.
TEST_F(LineFile, AppendKilledAtEachStepIsWholeOrAbsent)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the writer";
#endif
	const std::string self = testkit::Self();
	ASSERT_FALSE(self.empty());
	const std::string path = "/tmp/lines/append", line = "0\t4\t*\t*\t*\troot\t/usr/bin/other";
	testkit::MakeDirs("/tmp/lines");
	// The old file is tried both with and without a final line end; the expected result is the
	// same, because the append supplies the missing line end.
	for (const std::string old : {"SHELL=/bin/sh\n", "SHELL=/bin/sh"}) {
		SCOPED_TRACE(old);
		const std::string after = "SHELL=/bin/sh\n" + line + "\n";
		testkit::WriteFile(path, old);
		// A first traced run without injection records every system call between the markers and
		// must end with the line appended.
		ASSERT_EQ(testkit::RunTraced({"-o", "/tmp/append.trace"}, self, {{"ZEPA_LINE_APPEND", line}}), 0);
		ASSERT_EQ(testkit::ReadFile(path), after);
		const std::vector<testkit::TracedStop> stops = testkit::TracedStops(
			testkit::ReadFile("/tmp/append.trace").value_or(""), "/zepa-sweep-begins",
			"/zepa-sweep-ends");
		ASSERT_GT(stops.size(), 3u);
		int killed = 0;
		for (const testkit::TracedStop &at : stops) {
			SCOPED_TRACE("killed at " + at.call + " #" + std::to_string(at.nth));
			testkit::WriteFile(path, old);
			// Each rerun traces only one call name and sends SIGKILL at that call's nth
			// occurrence.
			int rc = testkit::RunTraced({"-o", "/dev/null", "-e", "trace=" + at.call, "-e",
			                             "inject=" + at.call + ":signal=KILL:when=" + std::to_string(at.nth)},
			                            self, {{"ZEPA_LINE_APPEND", line}});
			// A result of -1 is counted as a kill; more than half the stops must actually kill the
			// child, so the sweep cannot pass without interrupting the writer.
			killed += rc == -1;
			// A missing file reads as "<missing>", so it fails the check instead of passing for an
			// empty file.
			const std::string now = testkit::ReadFile(path).value_or("<missing>");
			EXPECT_TRUE(now == old || now == after) << now;
		}
		EXPECT_GT(killed, static_cast<int>(stops.size() / 2));
	}
}

} // namespace
