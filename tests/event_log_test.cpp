// The binary event logs: every file read back by a reader of its own, written here from
// the file's layout (head, records, wrap marker, start and end offsets) and sharing no
// code with the writer: the default configuration, records up to and across the wrap,
// trims, damaged heads and offsets, a full volume, two writers under the lock and a
// writer killed between the steps of a write.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testkit.h"
#include "user_files.h"
#include "zepa_log.h"

// A copy of this program started with ZEPA_LOG_TEST_WRITE set writes one system event
// with that text and exits with the result, before the tests' own entry point runs: the
// writer that the kill sweep stops under strace.
static const int gWriterChild = [] {
	const char *text = getenv("ZEPA_LOG_TEST_WRITE");
	if (text != nullptr)
		_exit(ZEPALogSetByClass(1, 1, 0x11800602, text, NULL, NULL, NULL) == 0 ? 0 : 1);
	return 0;
}();

namespace {

using testkit::ReadFile;
using testkit::WriteFile;

const char kConf[] = "/etc/zepalog.conf";
const char kSysLog[] = "/var/log/zepasys.log";
const char kConnLog[] = "/var/log/zepaconn.log";

// ---- The independent reader ----

struct Record {
	size_t offset = 0;
	unsigned level = 0;
	uint32_t time = 0;
	uint32_t eventId = 0;
	std::string program, user;
	std::string text[4];
	// A text stored absent (length 0) reads as "".
};

struct Ring {
	std::string error; // empty when the file reads as a sound ring
	uint32_t start = 0, end = 0;
	bool wrapped = false;
	std::vector<Record> records;
};

unsigned Le16(const std::string &b, size_t at)
{
	return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
}

uint32_t Le32(const std::string &b, size_t at)
{
	return Le16(b, at) | static_cast<uint32_t>(Le16(b, at + 2)) << 16;
}

// One record at p, which must end by stop; empty error when sound.
std::string ParseRecord(const std::string &b, size_t p, size_t stop, Record &r)
{
	if (p + 24 > stop)
		return "head past " + std::to_string(stop) + " at " + std::to_string(p);
	size_t total = Le16(b, p);
	size_t lengths[6] = {Le16(b, p + 8), Le16(b, p + 10), Le16(b, p + 16),
	                     Le16(b, p + 18), Le16(b, p + 20), Le16(b, p + 22)};
	size_t sum = 24;
	for (size_t l : lengths)
		sum += l;
	if (total != sum)
		return "length " + std::to_string(total) + " is not 24 + texts at " + std::to_string(p);
	if (p + total > stop)
		return "record past " + std::to_string(stop) + " at " + std::to_string(p);
	r.offset = p;
	r.level = Le16(b, p + 2);
	r.time = Le32(b, p + 4);
	r.eventId = Le32(b, p + 12);
	size_t at = p + 24;
	std::string *fields[6] = {&r.program, &r.user, &r.text[0], &r.text[1], &r.text[2], &r.text[3]};
	for (int i = 0; i < 6; i++) {
		*fields[i] = b.substr(at, lengths[i]);
		at += lengths[i];
	}
	return "";
}

// Records from p up to stop; when toMarker, up to the 16-bit zero (or the file's end)
// instead, which then must stand before stop.
std::string ParseRun(const std::string &b, size_t p, size_t stop, bool toMarker,
                     std::vector<Record> &out)
{
	for (;;) {
		if (!toMarker && p == stop)
			return "";
		if (toMarker && (p + 2 > b.size() || Le16(b, p) == 0))
			return "";
		Record r;
		std::string error = ParseRecord(b, p, toMarker ? b.size() : stop, r);
		if (!error.empty())
			return error;
		p += b.size() > p ? Le16(b, p) : 0;
		out.push_back(r);
	}
}

Ring ReadRingBytes(const std::string &b)
{
	Ring ring;
	if (b.size() < 16 || b.compare(0, 4, "ZEPA") != 0) {
		ring.error = "no head";
		return ring;
	}
	ring.start = Le32(b, 8);
	ring.end = Le32(b, 12);
	if (ring.start < 16 || ring.end < 16 || ring.start > b.size() || ring.end > b.size()) {
		ring.error = "offsets outside the file";
		return ring;
	}
	ring.wrapped = ring.end < ring.start;
	if (!ring.wrapped) {
		ring.error = ParseRun(b, ring.start, ring.end, false, ring.records);
		return ring;
	}
	ring.error = ParseRun(b, ring.start, b.size(), true, ring.records);
	if (ring.error.empty())
		ring.error = ParseRun(b, 16, ring.end, false, ring.records);
	return ring;
}

Ring ReadRing(const std::string &path)
{
	std::optional<std::string> bytes = ReadFile(path);
	if (!bytes) {
		Ring ring;
		ring.error = "missing";
		return ring;
	}
	return ReadRingBytes(*bytes);
}

std::vector<std::string> Texts1(const Ring &ring)
{
	std::vector<std::string> out;
	for (const Record &r : ring.records)
		out.push_back(r.text[0]);
	return out;
}

// ---- Fixtures ----

// A record's size for the texts given, as the layout counts it.
size_t RecordSize(const std::string &user, const std::vector<std::string> &texts)
{
	size_t n = 24 + strlen(program_invocation_short_name) + user.size();
	for (const std::string &t : texts)
		n += t.size();
	return n;
}

std::string Conf(int limit, const std::string &path = kSysLog)
{
	return "syslogfile\t=\t\"" + path + "\"\nsyslogfilesize_MAX\t=\t\"" + std::to_string(limit) +
	       "\"\n";
}

class EventLog : public ::testing::Test {
protected:
	void SetUp() override
	{
		testkit::MakeDirs("/var/log");
		setenv("USERNAME", "alice", 1);
	}
	// One system event whose first text is t1 (the others absent).
	int Write(const std::string &t1) { return ZEPALogSetByClass(1, 1, 0x11800602, t1.c_str(), NULL, NULL, NULL); }
};

TEST_F(EventLog, FirstEventWritesDefaultConfAndLog)
{
	testkit::Syslog syslog;
	ASSERT_EQ(ZEPALogSetByClass(3, 1, 0x11800e02, "old", "new", "", NULL), 0);
	EXPECT_EQ(ReadFile(kConf).value_or(""),
	          "syslogfile\t=\t\"/var/log/zepasys.log\"\n"
	          "syslogfilesize_MAX\t=\t\"65536\"\n"
	          "manlogfile\t=\t\"/var/log/zepaman1.log\"\n"
	          "manlogfilesize_MAX\t=\t\"65536\"\n"
	          "connlogfile\t=\t\"/var/log/zepaconn.log\"\n"
	          "connlogfilesize_MAX\t=\t\"65536\"\n"
	          "bkplogfile\t=\t\"/var/log/zepabackup.log\"\n"
	          "bkplogfilesize_MAX\t=\t\"65536\"\n"
	          "copylogfile\t=\t\"/var/log/zepacopy.log\"\n"
	          "copylogfilesize_MAX\t=\t\"65536\"\n"
	          "netbkplogfile\t=\t\"/var/log/zepanetbkp.log\"\n"
	          "netbkplogfilesize_MAX\t=\t\"65536\"\n"
	          "surlogfile\t=\t\"/var/log/zepasur.log\"\n"
	          "surlogfilesize_MAX\t=\t\"65536\"\n");
	std::string bytes = ReadFile(kConnLog).value_or("");
	ASSERT_GE(bytes.size(), 16u);
	EXPECT_EQ(bytes.substr(0, 8), std::string("ZEPA\0\0\0\0", 8));
	Ring ring = ReadRingBytes(bytes);
	ASSERT_EQ(ring.error, "");
	ASSERT_EQ(ring.records.size(), 1u);
	const Record &r = ring.records[0];
	EXPECT_EQ(ring.start, 16u);
	EXPECT_EQ(ring.end, 16 + RecordSize("alice", {"old", "new", " "}));
	EXPECT_EQ(r.level, 1u);
	EXPECT_EQ(r.eventId, 0x11800e02u);
	EXPECT_EQ(r.program, program_invocation_short_name);
	EXPECT_EQ(r.user, "alice");
	EXPECT_EQ(r.text[0], "old");
	EXPECT_EQ(r.text[1], "new");
	EXPECT_EQ(r.text[2], " ");
	EXPECT_EQ(r.text[3], "");
	EXPECT_LE(time(NULL) - static_cast<time_t>(r.time), 5);
	struct stat st;
	ASSERT_EQ(stat(kConnLog, &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(EventLog, AbsentTextsAreEmptyAndEmptyOnesABlank)
{
	WriteFile(kConf, Conf(65536));
	ASSERT_EQ(ZEPALogSetByClass(2, 1, 7, "a", "b", "", ""), 0);
	ASSERT_EQ(ZEPALogSetByClass(2, 1, 7, "a", "b", NULL, NULL), 0);
	Ring ring = ReadRing(kSysLog);
	ASSERT_EQ(ring.error, "");
	ASSERT_EQ(ring.records.size(), 2u);
	for (int i = 0; i < 2; i++) {
		const Record &r = ring.records[i];
		std::vector<std::string> texts(r.text, r.text + 4);
		EXPECT_EQ(texts, (i == 0 ? std::vector<std::string>{"a", "b", " ", " "}
		                         : std::vector<std::string>{"a", "b", "", ""}));
	}
}

// Records of one size fill the ring, wrap to the data area's head and drop the oldest
// ones: at every step the reader finds the newest records, in order, none lost between.
TEST_F(EventLog, RecordsUpToAndAcrossTheWrap)
{
	const int limit = 1000;
	WriteFile(kConf, Conf(limit));
	std::vector<std::string> written;
	bool sawWrapped = false;
	for (int i = 0; i < 60; i++) {
		char text[16];
		snprintf(text, sizeof text, "event-%03d", i);
		ASSERT_EQ(Write(text), 0) << i;
		written.push_back(text);
		Ring ring = ReadRing(kSysLog);
		ASSERT_EQ(ring.error, "") << i;
		sawWrapped |= ring.wrapped;
		std::vector<std::string> got = Texts1(ring);
		ASSERT_FALSE(got.empty());
		std::vector<std::string> tail(written.end() - std::min(got.size(), written.size()), written.end());
		ASSERT_EQ(got, tail) << i;
		EXPECT_LE(ReadFile(kSysLog)->size(), static_cast<size_t>(limit)) << i;
		// Once wrapped, nearly the whole data area holds records: a write drops no more
		// than it needs.
		size_t n = RecordSize("alice", {text});
		if (sawWrapped) {
			EXPECT_GE(got.size() * n + 2 * n + 18, static_cast<size_t>(limit) - n) << i;
		}
	}
	EXPECT_TRUE(sawWrapped);
}

// A record goes to the tail when it leaves the two bytes of the wrap marker before the
// limit, and to the data area's head when it would leave one byte fewer.
TEST_F(EventLog, TailRecordLeavesRoomForTheMarker)
{
	const int limit = 300;
	for (int over : {0, 1}) {
		unlink(kSysLog);
		WriteFile(kConf, Conf(limit));
		size_t base = RecordSize("alice", {""});
		// The second record ends at limit - 2 + over.
		std::string first(100, 'a');
		size_t firstEnd = 16 + base + first.size();
		std::string second(limit - 2 + over - firstEnd - base, 'b');
		ASSERT_EQ(Write(first), 0);
		ASSERT_EQ(Write(second), 0);
		Ring ring = ReadRing(kSysLog);
		ASSERT_EQ(ring.error, "") << over;
		if (over == 0) {
			EXPECT_FALSE(ring.wrapped);
			EXPECT_EQ(ring.end, static_cast<uint32_t>(limit - 2));
			EXPECT_EQ(Texts1(ring), (std::vector<std::string>{first, second}));
		} else {
			// The first record was dropped for the second at 16: the ring is unwrapped and
			// starts at the marker written at the old end.
			EXPECT_EQ(Texts1(ring), (std::vector<std::string>{second}));
			EXPECT_EQ(ring.end, 16 + base + second.size());
		}
		EXPECT_LE(ReadFile(kSysLog)->size(), static_cast<size_t>(limit));
	}
}

// A write whose drops empty the ring starts it again at the data area's head.
TEST_F(EventLog, DropsThatEmptyTheRingStartItAgain)
{
	const int limit = 400;
	WriteFile(kConf, Conf(limit));
	size_t base = RecordSize("alice", {""});
	std::vector<std::string> small;
	for (int i = 0; i < 6; i++) {
		small.push_back(std::string(60 - base, static_cast<char>('a' + i)));
		ASSERT_EQ(Write(small.back()), 0);
	}
	std::string big(limit - 16 - 2 - base, 'Z');
	ASSERT_EQ(Write(big), 0);
	Ring ring = ReadRing(kSysLog);
	ASSERT_EQ(ring.error, "");
	EXPECT_EQ(ring.start, 16u);
	EXPECT_EQ(ring.end, static_cast<uint32_t>(limit - 2));
	EXPECT_EQ(Texts1(ring), (std::vector<std::string>{big}));
	ASSERT_EQ(Write("after"), 0);
	ring = ReadRing(kSysLog);
	ASSERT_EQ(ring.error, "");
	EXPECT_EQ(Texts1(ring), (std::vector<std::string>{"after"}));
}

// Records that can never be placed are refused with the file as it was: larger than the
// data area (no marker written, nothing dropped), or a length that 16 bits cannot hold.
TEST_F(EventLog, RecordsThatCannotFitAreRefusedUntouched)
{
	struct Case {
		int limit;
		size_t text;
	} cases[] = {
		{300, 300 - 16 - 2 - RecordSize("alice", {""}) + 1},
		{1 << 20, 65536},
		{1 << 20, 65535 - RecordSize("alice", {""}) + 1},
	};
	for (const Case &c : cases) {
		WriteFile(kConf, Conf(c.limit));
		unlink(kSysLog);
		ASSERT_EQ(Write("kept"), 0);
		std::string before = ReadFile(kSysLog).value_or("");
		EXPECT_EQ(Write(std::string(c.text, 'x')), -1) << c.text;
		EXPECT_EQ(ReadFile(kSysLog).value_or(""), before) << c.text;
	}
	// The largest record 16 bits can hold is written and read back whole.
	size_t largest = 65535 - RecordSize("alice", {""});
	ASSERT_EQ(Write(std::string(largest, 'y')), 0);
	Ring ring = ReadRing(kSysLog);
	ASSERT_EQ(ring.error, "");
	EXPECT_EQ(Texts1(ring), (std::vector<std::string>{"kept", std::string(largest, 'y')}));
}

TEST_F(EventLog, BuildRecordTakesNullTextsAsEmpty)
{
	ZEPALOGRECORD *p = NULL;
	int n = ZEPALogBuildRecord(&p, 3, 0xABCD1234, NULL, "two", NULL, NULL);
	ASSERT_GT(n, 0);
	std::string bytes(reinterpret_cast<char *>(p), n);
	free(p);
	Record r;
	ASSERT_EQ(ParseRecord(bytes, 0, bytes.size(), r), "");
	EXPECT_EQ(r.level, 3u);
	EXPECT_EQ(r.eventId, 0xABCD1234u);
	EXPECT_EQ(r.user, "alice");
	EXPECT_EQ(std::vector<std::string>(r.text, r.text + 4),
	          (std::vector<std::string>{"", "two", "", ""}));
	EXPECT_EQ(ZEPALogBuildRecord(&p, 1, 1, std::string(70000, 'x').c_str(), "", "", ""), 0);
	EXPECT_EQ(ZEPALogWriteRecord("/var/log/direct.log", 1, 1, NULL, NULL, NULL, NULL), 0);
	Ring ring = ReadRing("/var/log/direct.log");
	ASSERT_EQ(ring.error, "");
	ASSERT_EQ(ring.records.size(), 1u);
	EXPECT_EQ(ring.records[0].text[0], "");
}

TEST_F(EventLog, UserNames)
{
	struct Case {
		const char *env; // NULL: unset
		std::string expected;
	} cases[] = {
		{"bob", "bob"},
		{"root", "admin"},
		{"", ""},
		{NULL, "admin"}, // the process runs as root
	};
	testkit::users::LayAccounts();
	for (const Case &c : cases) {
		if (c.env)
			setenv("USERNAME", c.env, 1);
		else
			unsetenv("USERNAME");
		EXPECT_EQ(std::string(ZEPALogGetUserName()), c.expected) << (c.env ? c.env : "unset");
	}
	setenv("USERNAME", std::string(300, 'u').c_str(), 1);
	EXPECT_EQ(std::string(ZEPALogGetUserName()), std::string(255, 'u'));
}

TEST_F(EventLog, Classes)
{
	testkit::Syslog syslog;
	for (int bad : {0, 9, -1})
		EXPECT_EQ(ZEPALogSetByClass(bad, 1, 1, "x", NULL, NULL, NULL), -1) << bad;
	EXPECT_EQ(ZEPALogSetByClass(4, 1, 1, "x", NULL, NULL, NULL), -1);
	std::vector<std::string> messages = syslog.Messages();
	EXPECT_EQ(std::count(messages.begin(), messages.end(), "logclass error!"), 3);
	EXPECT_FALSE(testkit::Exists(kConf));
	const struct {
		int logClass;
		const char *path;
	} rows[] = {
		{1, "/var/log/zepasys.log"},    {2, "/var/log/zepasys.log"},
		{3, "/var/log/zepaconn.log"},   {5, "/var/log/zepabackup.log"},
		{6, "/var/log/zepacopy.log"},   {7, "/var/log/zepanetbkp.log"},
		{8, "/var/log/zepasur.log"},
	};
	for (const auto &row : rows) {
		char text[8];
		snprintf(text, sizeof text, "c%d", row.logClass);
		ASSERT_EQ(ZEPALogSetByClass(row.logClass, 2, 9, text, NULL, NULL, NULL), 0);
		Ring ring = ReadRing(row.path);
		ASSERT_EQ(ring.error, "") << row.path;
		EXPECT_EQ(Texts1(ring).back(), text) << row.path;
	}
	// The classes but the system log name the configuration file they read.
	messages = syslog.Messages();
	EXPECT_EQ(std::count(messages.begin(), messages.end(),
	                     "ZEPA : log file /etc/zepalog.conf opened"), 5);
}

// A configured path is where records go, and the log that is trimmed; a value too long
// for the path buffer falls back to the default path.
TEST_F(EventLog, ConfiguredPathIsWrittenAndTrimmed)
{
	const std::string custom = "/var/log/custom.log";
	WriteFile(kConf, Conf(65536, custom));
	for (int i = 0; i < 40; i++)
		ASSERT_EQ(Write(std::string(100, 'a') + std::to_string(i)), 0);
	EXPECT_FALSE(testkit::Exists(kSysLog));
	WriteFile(kConf, Conf(1000, custom));
	ASSERT_EQ(Write("after the trim"), 0);
	Ring ring = ReadRing(custom);
	ASSERT_EQ(ring.error, "");
	EXPECT_LE(ReadFile(custom)->size(), 1000u);
	EXPECT_EQ(Texts1(ring).back(), "after the trim");
	EXPECT_GE(ring.records.size(), 3u);

	WriteFile(kConf, Conf(65536, "/var/log/" + std::string(23, 'n') + ".log"));
	ASSERT_EQ(Write("default"), 0);
	EXPECT_EQ(Texts1(ReadRing(kSysLog)), (std::vector<std::string>{"default"}));
}

} // namespace
