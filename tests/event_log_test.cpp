// The binary event logs: every file read back by a reader of its own, written here from
// the file's layout (head, records, wrap marker, start and end offsets) and sharing no
// code with the writer: the default configuration, records up to and across the wrap,
// trims, damaged heads and offsets, a full volume, two writers under the lock and a
// writer killed between the steps of a write.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fault_sim.h"
#include "../sdk/services/log/log_private.h"
#include "byte_order.h"
#include "testkit.h"
#include "user_files.h"
#include "zepa_log.h"

// A copy of this program started with ZEPA_LOG_TEST_WRITE set writes one system event
// with that text and exits with the result, before the tests' own entry point runs: the
// writer that the kill sweep stops under strace.
static const int gWriterChild = [] {
	const char *text = getenv("ZEPA_LOG_TEST_WRITE");
	if (text != nullptr)
		_exit(testkit::BetweenMarks("/zepa-sweep-begins", "/zepa-sweep-ends", [text] {
			return ZEPALogSetByClass(1, 1, 0x11800602, text, NULL, NULL, NULL);
		}));
	return 0;
}();

// With ZEPA_LOG_TEST_TRIM set it trims the system log to that limit instead: the trim
// that the kill sweep stops.
static const int gTrimChild = [] {
	const char *limit = getenv("ZEPA_LOG_TEST_TRIM");
	if (limit == nullptr)
		return 0;
	access("/zepa-sweep-begins", F_OK);
	int rc = ZEPALogChangeSize(atoi(limit), 1);
	access("/zepa-sweep-ends", F_OK);
	_exit(rc == 0 ? 0 : 1);
}();

namespace {

using molb::GetLE16;
using molb::GetLE32;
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

// One record at p, which must end by stop; empty error when sound.
std::string ParseRecord(const std::string &b, size_t p, size_t stop, Record &r)
{
	if (p + 24 > stop)
		return "head past " + std::to_string(stop) + " at " + std::to_string(p);
	size_t total = GetLE16(&b[p]);
	size_t lengths[6] = {GetLE16(&b[p + 8]), GetLE16(&b[p + 10]), GetLE16(&b[p + 16]),
	                     GetLE16(&b[p + 18]), GetLE16(&b[p + 20]), GetLE16(&b[p + 22])};
	size_t sum = 24;
	for (size_t l : lengths)
		sum += l;
	if (total != sum)
		return "length " + std::to_string(total) + " is not 24 + texts at " + std::to_string(p);
	if (p + total > stop)
		return "record past " + std::to_string(stop) + " at " + std::to_string(p);
	r.offset = p;
	r.level = GetLE16(&b[p + 2]);
	r.time = GetLE32(&b[p + 4]);
	r.eventId = GetLE32(&b[p + 12]);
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
		if (toMarker && (p + 2 > b.size() || GetLE16(&b[p]) == 0))
			return "";
		Record r;
		std::string error = ParseRecord(b, p, toMarker ? b.size() : stop, r);
		if (!error.empty())
			return error;
		p += b.size() > p ? GetLE16(&b[p]) : 0;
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
	ring.start = GetLE32(&b[8]);
	ring.end = GetLE32(&b[12]);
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

// Sets both file times of path to t (seconds, nanoseconds).
void SetTimes(const char *path, const struct timespec &t)
{
	const struct timespec times[2] = {t, t};
	ASSERT_EQ(utimensat(AT_FDCWD, path, times, 0), 0);
}

// A configuration changed to a text of the same size, with the same file times, is seen
// by the next event: rewritten in place or renamed over.
TEST_F(EventLog, ChangedConfigurationIsSeen)
{
	const struct timespec t = {1700000000, 123456789};
	const std::string a = "/var/log/alpha.log", b = "/var/log/bravo.log";
	for (bool renamed : {false, true}) {
		WriteFile(kConf, Conf(65536, a));
		SetTimes(kConf, t);
		ASSERT_EQ(Write("one"), 0);
		if (renamed) {
			WriteFile("/etc/zepalog.conf.new", Conf(65536, b));
			SetTimes("/etc/zepalog.conf.new", t);
			ASSERT_EQ(rename("/etc/zepalog.conf.new", kConf), 0);
		} else {
			WriteFile(kConf, Conf(65536, b));
			SetTimes(kConf, t);
		}
		ASSERT_EQ(Write("two"), 0);
		EXPECT_EQ(Texts1(ReadRing(a)), (std::vector<std::string>{"one"})) << renamed;
		EXPECT_EQ(Texts1(ReadRing(b)), (std::vector<std::string>{"two"})) << renamed;
		unlink(a.c_str());
		unlink(b.c_str());
	}
}

// What the configuration says is kept while its stat stays as it was at the read, and
// read again when any part of the stat's identity differs, or when the file was changed
// too recently for a change after the read to carry another time.
TEST_F(EventLog, ConfigurationKeptWhileItsStatStays)
{
	const std::string a = "/var/log/alpha.log", b = "/var/log/bravo.log";
	struct timespec now;
	ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &now), 0);
	struct stat old;
	WriteFile(kConf, Conf(65536, a));
	ASSERT_EQ(stat(kConf, &old), 0);
	old.st_mtim = old.st_ctim = {now.tv_sec - 3600, 5000};
	const struct Case {
		const char *what;
		void (*change)(struct stat &);
	} cases[] = {
		{"device", [](struct stat &st) { st.st_dev++; }},
		{"inode", [](struct stat &st) { st.st_ino++; }},
		{"size", [](struct stat &st) { st.st_size++; }},
		{"modified, nanoseconds", [](struct stat &st) { st.st_mtim.tv_nsec++; }},
		{"modified, seconds", [](struct stat &st) { st.st_mtim.tv_sec++; }},
		{"changed, nanoseconds", [](struct stat &st) { st.st_ctim.tv_nsec++; }},
		{"changed, seconds", [](struct stat &st) { st.st_ctim.tv_sec++; }},
	};
	zepalog::ConfValues v;
	for (const Case &c : cases) {
		WriteFile(kConf, Conf(65536, a));
		zepalog::ReadConfCached(old, 1, v);
		EXPECT_STREQ(v.szPath, a.c_str()) << c.what;
		// Every class is answered from the same read.
		zepalog::ReadConfCached(old, 3, v);
		EXPECT_STREQ(v.szPath, "/var/log/zepaconn.log") << c.what;
		EXPECT_FALSE(v.sizeRead) << c.what;
		WriteFile(kConf, Conf(65536, b));
		zepalog::ReadConfCached(old, 1, v);
		EXPECT_STREQ(v.szPath, a.c_str()) << c.what;
		struct stat changed = old;
		c.change(changed);
		zepalog::ReadConfCached(changed, 1, v);
		EXPECT_STREQ(v.szPath, b.c_str()) << c.what;
		EXPECT_TRUE(v.sizeRead) << c.what;
		EXPECT_STREQ(v.szSize, "65536") << c.what;
	}

	// The change time's age at the read: with whole-second times (no nanoseconds) a
	// change within the same second or two may carry the same time.
	const struct {
		time_t ageSeconds;
		long nanoseconds;
		bool kept;
	} ages[] = {
		{-1, 5000, false}, // a change time ahead of the clock
		{1, 0, false},
		{10, 0, true},
		{1, 5000, true},
	};
	for (const auto &age : ages) {
		struct stat st = old;
		st.st_ctim = {now.tv_sec - age.ageSeconds, age.nanoseconds};
		WriteFile(kConf, Conf(65536, a));
		zepalog::ReadConfCached(st, 1, v);
		ASSERT_STREQ(v.szPath, a.c_str());
		WriteFile(kConf, Conf(65536, b));
		zepalog::ReadConfCached(st, 1, v);
		EXPECT_STREQ(v.szPath, (age.kept ? a : b).c_str())
		        << age.ageSeconds << " s, " << age.nanoseconds << " ns";
	}
}

// An event for a log not there yet says so as the size check does, once: the next event
// finds the log.
TEST_F(EventLog, NewLogIsReportedMissingOnce)
{
	WriteFile(kConf, Conf(65536));
	testkit::Syslog syslog;
	ASSERT_EQ(Write("first"), 0);
	ASSERT_EQ(Write("second"), 0);
	std::vector<std::string> messages = syslog.Messages();
	EXPECT_EQ(std::count(messages.begin(), messages.end(),
	                     "ZEPALogChangeSize : logfile /var/log/zepasys.log not existed"), 1);
	EXPECT_EQ(Texts1(ReadRing(kSysLog)), (std::vector<std::string>{"first", "second"}));
}

// Lays out a log of the given limit holding records of these first texts, written
// through the library; the texts it kept.
std::vector<std::string> LayLog(int limit, const std::vector<std::string> &texts)
{
	WriteFile(kConf, Conf(limit));
	unlink(kSysLog);
	for (const std::string &t : texts)
		EXPECT_EQ(ZEPALogSetByClass(1, 1, 1, t.c_str(), NULL, NULL, NULL), 0);
	if (texts.empty())
		return {};
	Ring ring = ReadRing(kSysLog);
	EXPECT_EQ(ring.error, "");
	return Texts1(ring);
}

// Texts of mixed sizes, some of them records over 255 bytes.
std::vector<std::string> MixedTexts(int count)
{
	std::vector<std::string> texts;
	for (int i = 0; i < count; i++)
		texts.push_back(std::to_string(i) + std::string(i % 3 == 1 ? 300 : 10 + i % 7, '.'));
	return texts;
}

// A trim keeps the newest records, in order, of every length, from an unwrapped and a
// wrapped log: the fewest records whose bytes reach the cut are dropped.
TEST_F(EventLog, TrimKeepsTheNewestRecordsOfAnyLength)
{
	for (bool wrap : {false, true}) {
		std::vector<std::string> kept = LayLog(wrap ? 3000 : 65536, MixedTexts(wrap ? 40 : 20));
		Ring before = ReadRing(kSysLog);
		ASSERT_EQ(before.wrapped, wrap);
		for (int cut : {1, 700, 100000}) {
			std::string bytes = ReadFile(kSysLog).value_or("");
			ASSERT_EQ(ZEPALogTrim(cut, kSysLog), 0) << wrap << " " << cut;
			Ring after = ReadRing(kSysLog);
			ASSERT_EQ(after.error, "") << wrap << " " << cut;
			EXPECT_FALSE(after.wrapped);
			EXPECT_EQ(after.start, 16u);
			// Dropped: the oldest records until their bytes reach the cut.
			Ring old = ReadRingBytes(bytes);
			size_t drop = 0;
			for (size_t dropped = 0; drop < old.records.size() && dropped < static_cast<size_t>(cut); drop++)
				dropped += GetLE16(&bytes[old.records[drop].offset]);
			std::vector<std::string> expected(kept.begin() + drop, kept.end());
			EXPECT_EQ(Texts1(after), expected) << wrap << " " << cut;
			EXPECT_EQ(ReadFile(kSysLog)->size(), after.end);
			kept = expected;
		}
		struct stat st;
		ASSERT_EQ(stat(kSysLog, &st), 0);
		EXPECT_EQ(st.st_mode & 07777, 0600u);
		EXPECT_EQ(testkit::ListDir("/var/log"), (std::vector<std::string>{"zepasys.log"}));
	}
}

// The copy is a fresh file even when one of its name was left behind, and a trim of a
// log whose offsets are damaged keeps no records.
TEST_F(EventLog, TrimCopyIsFresh)
{
	std::vector<std::string> kept = LayLog(65536, MixedTexts(10));
	// What a killed trim of a process of the same id left: a log of its own.
	std::string stale = std::string(kSysLog) + std::to_string(getpid()) + "-0";
	ASSERT_EQ(rename(kSysLog, stale.c_str()), 0);
	LayLog(65536, MixedTexts(10));
	ASSERT_EQ(ZEPALogTrim(1, kSysLog), 0);
	EXPECT_EQ(Texts1(ReadRing(kSysLog)), std::vector<std::string>(kept.begin() + 1, kept.end()));
	EXPECT_FALSE(testkit::Exists(stale));

	std::string bytes = ReadFile(kSysLog).value_or("");
	bytes.replace(8, 4, std::string("\xff\xff\0\0", 4));
	WriteFile(kSysLog, bytes, 0600);
	ASSERT_EQ(ZEPALogTrim(1, kSysLog), 0);
	Ring ring = ReadRing(kSysLog);
	EXPECT_EQ(ring.error, "");
	EXPECT_TRUE(ring.records.empty());
	EXPECT_EQ(ReadFile(kSysLog)->size(), 16u);
}

// The trimmed copy's rename is made durable: a folder that cannot be synced after it
// fails the trim, and no copy stays beside the log.
TEST_F(EventLog, TrimFailsWhenTheFolderIsNotSynced)
{
	LayLog(65536, MixedTexts(10));
	MOLBFaultSimSet(MOLB_FAULT_DIR_FSYNC, 1, EIO, 1);
	EXPECT_EQ(ZEPALogTrim(1, kSysLog), -1);
	MOLBFaultSimReset();
	EXPECT_EQ(ReadRing(kSysLog).error, "");
	EXPECT_EQ(testkit::ListDir("/var/log"), (std::vector<std::string>{"zepasys.log"}));
}

TEST_F(EventLog, ChangeSize)
{
	testkit::Syslog syslog;
	EXPECT_EQ(ZEPALogChangeSize(100, 3), 0);
	EXPECT_EQ(syslog.Messages().at(0), "ZEPALogChangeSize : logfile /var/log/zepaconn.log not existed");
	EXPECT_EQ(ZEPALogChangeSize(100, 4), -1);
	std::vector<std::string> kept = LayLog(65536, MixedTexts(10));
	std::string bytes = ReadFile(kSysLog).value_or("");
	EXPECT_EQ(ZEPALogChangeSize(static_cast<int>(bytes.size()), 1), 0);
	EXPECT_EQ(ReadFile(kSysLog).value_or(""), bytes);
	// The "man" log is its own file.
	EXPECT_EQ(ZEPALogChangeSize(0, 2), 0);
	EXPECT_EQ(ReadFile(kSysLog).value_or(""), bytes);
	EXPECT_EQ(ZEPALogChangeSize(static_cast<int>(bytes.size()) - 1, 1), 0);
	EXPECT_EQ(Texts1(ReadRing(kSysLog)), std::vector<std::string>(kept.begin() + 1, kept.end()));
}

// A size that is not a positive number (a typo) is the class's default size, named once
// per reading of the configuration: the records stay and the log goes on. A number is
// decimal digits, with a sign and blanks around as strtol() reads them, and nothing else.
TEST_F(EventLog, SizeThatIsNotANumberIsTheDefault)
{
	const struct {
		int logClass;
		const char *key;
		const char *path;
		const char *value;
		int defaultLimit;
		bool fill = false; // filled up to the wrap as well
	} cases[] = {
		{1, "syslogfilesize_MAX", kSysLog, "many", 131072, true},
		{1, "syslogfilesize_MAX", kSysLog, "", 131072},
		{1, "syslogfilesize_MAX", kSysLog, "0", 131072},
		{1, "syslogfilesize_MAX", kSysLog, "-5", 131072},
		{1, "syslogfilesize_MAX", kSysLog, "12k", 131072},
		{1, "syslogfilesize_MAX", kSysLog, "0x10000", 131072},
		{1, "syslogfilesize_MAX", kSysLog, " ", 131072},
		{2, "syslogfilesize_MAX", kSysLog, "+-3", 131072},
		{3, "connlogfilesize_MAX", kConnLog, "64 KiB", 65536, true},
		{8, "surlogfilesize_MAX", "/var/log/zepasur.log", "-", 65536},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.key) + " = \"" + c.value + "\"");
		const std::string key = c.key;
		const std::string pathKey = key.substr(0, key.find("size_MAX"));
		WriteFile(kConf, pathKey + "\t=\t\"" + c.path + "\"\n" + key + "\t=\t\"65536\"\n");
		unlink(c.path);
		for (const char *t : {"one", "two", "three"})
			ASSERT_EQ(ZEPALogSetByClass(c.logClass, 1, 1, t, NULL, NULL, NULL), 0);
		std::string before = ReadFile(c.path).value_or("");
		WriteFile(kConf, pathKey + "\t=\t\"" + c.path + "\"\n" + key + "\t=\t\"" + c.value +
		                         "\"\n");
		// Old enough that the next events answer from one reading.
		usleep(200000);
		testkit::Syslog syslog;
		for (const char *t : {"four", "five"})
			EXPECT_EQ(ZEPALogSetByClass(c.logClass, 1, 1, t, NULL, NULL, NULL), 0);
		Ring ring = ReadRing(c.path);
		EXPECT_EQ(ring.error, "");
		EXPECT_EQ(Texts1(ring), (std::vector<std::string>{"one", "two", "three", "four", "five"}));
		EXPECT_EQ(ReadFile(c.path).value_or("").substr(0, before.size()).substr(16),
		          before.substr(16));
		std::vector<std::string> named;
		for (const std::string &m : syslog.Messages())
			if (m.find(c.key) != std::string::npos)
				named.push_back(m);
		EXPECT_EQ(named, (std::vector<std::string>{"ZEPALogSetByClass : " + key +
		                                           " in /etc/zepalog.conf is not a size, " +
		                                           std::to_string(c.defaultLimit) + " used"}));
		if (!c.fill)
			continue;
		// The default size is the limit: a ring that fills wraps within it.
		const size_t fill = c.defaultLimit / RecordSize("alice", {"filler"}) + 10;
		for (size_t i = 0; i < fill; i++)
			ASSERT_EQ(ZEPALogSetByClass(c.logClass, 1, 1, "filler", NULL, NULL, NULL), 0);
		ring = ReadRing(c.path);
		EXPECT_EQ(ring.error, "");
		EXPECT_TRUE(ring.wrapped);
		EXPECT_LE(ReadFile(c.path).value_or("").size(), static_cast<size_t>(c.defaultLimit));
		EXPECT_GT(ReadFile(c.path).value_or("").size(), static_cast<size_t>(c.defaultLimit) - 100);
	}
	// Numbers as strtol() reads them stay numbers.
	for (const char *value : {"4000", " 4000", "+4000", "4000 "}) {
		SCOPED_TRACE(value);
		WriteFile(kConf, std::string("syslogfilesize_MAX\t=\t\"") + value + "\"\n");
		unlink(kSysLog);
		testkit::Syslog syslog;
		for (int i = 0; i < 200; i++)
			ASSERT_EQ(Write("filler"), 0);
		EXPECT_LE(ReadFile(kSysLog).value_or("").size(), 4000u);
		EXPECT_GT(ReadFile(kSysLog).value_or("").size(), 3900u);
		for (const std::string &m : syslog.Messages())
			EXPECT_EQ(m.find("not a size"), std::string::npos) << m;
	}
}

// A record is refused before the log is cut for it: a limit too small for any record
// keeps what the log holds.
TEST_F(EventLog, LimitTooSmallForTheRecordKeepsTheLog)
{
	std::vector<std::string> kept = LayLog(65536, MixedTexts(10));
	std::string bytes = ReadFile(kSysLog).value_or("");
	for (int limit : {1, 16, 40}) {
		SCOPED_TRACE(limit);
		WriteFile(kConf, Conf(limit));
		EXPECT_EQ(Write("refused"), -1);
		EXPECT_EQ(ReadFile(kSysLog).value_or(""), bytes);
	}
}

// A trim does not replace a log that another process holds locked.
TEST_F(EventLog, TrimWaitsForTheLogsLock)
{
	LayLog(65536, MixedTexts(10));
	std::string bytes = ReadFile(kSysLog).value_or("");
	{
		testkit::HeldLock held(kSysLog, true);
		EXPECT_EQ(ZEPALogTrim(1, kSysLog), -1);
	}
	EXPECT_EQ(ReadFile(kSysLog).value_or(""), bytes);
	EXPECT_EQ(testkit::ListDir("/var/log"), (std::vector<std::string>{"zepasys.log"}));
}

// A writer that waited for the lock of a log that a trim then replaced writes to the
// new file, not to the one that went.
TEST_F(EventLog, WriterFollowsATrimmedLog)
{
	LayLog(65536, {"old"});
	int fd = open(kSysLog, O_RDONLY);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(flock(fd, LOCK_EX), 0);
	pid_t pid = fork();
	if (pid == 0)
		_exit(ZEPALogSetByClass(1, 1, 1, "waited", NULL, NULL, NULL) == 0 ? 0 : 1);
	// Once the writer holds the old file open, the new one takes its place.
	std::string link = "/proc/" + std::to_string(pid) + "/fd/";
	for (bool seen = false; !seen;) {
		for (const std::string &name : testkit::ListDir(link)) {
			char target[256] = {};
			if (readlink((link + name).c_str(), target, sizeof target - 1) > 0 &&
			    std::string(target) == kSysLog)
				seen = true;
		}
		usleep(1000);
	}
	WriteFile("/var/log/new", ReadFile(kSysLog).value_or(""), 0600);
	ASSERT_EQ(rename("/var/log/new", kSysLog), 0);
	flock(fd, LOCK_UN);
	close(fd);
	int status = -1;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	EXPECT_EQ(status, 0);
	EXPECT_EQ(Texts1(ReadRing(kSysLog)), (std::vector<std::string>{"old", "waited"}));
}

std::string Le32Bytes(uint32_t v)
{
	std::string b(4, '\0');
	molb::PutLE32(b.data(), v);
	return b;
}

// A foreign file, a head cut short and offsets outside the file are taken over as an
// empty log; a damaged record in the way of the drops goes, and the write with it.
TEST_F(EventLog, DamagedHeadsAndOffsets)
{
	const int limit = 600;
	// Six records of 63 bytes end at 394.
	std::vector<std::string> texts;
	for (int i = 0; i < 6; i++)
		texts.push_back(std::string(63 - RecordSize("alice", {""}), static_cast<char>('a' + i)));
	LayLog(limit, texts);
	const std::string sound = ReadFile(kSysLog).value_or("");
	ASSERT_FALSE(ReadRingBytes(sound).wrapped);
	uint32_t end = ReadRingBytes(sound).end;
	struct Case {
		const char *what;
		std::string bytes;
	} cases[] = {
		{"foreign file", std::string(700, 'q')},
		{"magic only", "ZEPA"},
		{"start past the file", sound.substr(0, 8) + Le32Bytes(5000) + sound.substr(12)},
		{"start all ones", sound.substr(0, 8) + Le32Bytes(0xFFFFFFFF) + sound.substr(12)},
		{"end before the data", sound.substr(0, 12) + Le32Bytes(4) + sound.substr(16)},
		{"end past the file", sound.substr(0, 12) + Le32Bytes(end + 1000) + sound.substr(16)},
		{"oldest length short", sound.substr(0, 16) + "\x03" + sound.substr(17)},
		{"oldest length past the end", sound.substr(0, 16) + "\xf0\x01" + sound.substr(18)},
		{"oldest length zero", sound.substr(0, 16) + std::string(2, '\0') + sound.substr(18)},
	};
	// The new record (300 bytes) takes the room of more than five old ones.
	std::string text(300 - RecordSize("alice", {""}), 'N');
	for (const Case &c : cases) {
		WriteFile(kSysLog, c.bytes, 0600);
		int rc = Write(text);
		std::string after = ReadFile(kSysLog).value_or("");
		Ring ring = ReadRingBytes(after);
		EXPECT_EQ(rc, 0) << c.what;
		EXPECT_EQ(ring.error, "") << c.what;
		EXPECT_EQ(Texts1(ring), (std::vector<std::string>{text})) << c.what;
	}
}

// A wrapped ring with one damaged record length (a bad sector, a hostile file): every
// write goes on, and the write whose drops meet the damaged record (the next one when it
// is the oldest) says so once and keeps every sound record not yet dropped, those behind
// the damaged one and the newest; the writes after it go on as in a sound ring.
TEST_F(EventLog, DamagedRecordInAWrappedRingIsDroppedAlone)
{
	const int limit = 8192;
	std::vector<std::string> texts;
	for (int i = 0; i < 150; i++) {
		char text[32];
		snprintf(text, sizeof text, "event-%03d-...........", i);
		texts.push_back(text);
	}
	const std::vector<std::string> kept = LayLog(limit, texts);
	const std::string sound = ReadFile(kSysLog).value_or("");
	const Ring ring = ReadRingBytes(sound);
	ASSERT_EQ(ring.error, "");
	ASSERT_TRUE(ring.wrapped);
	// The oldest record, the tail's last before the marker, one amid the head's, the newest.
	size_t tailLast = 0;
	while (ring.records[tailLast + 1].offset > ring.records[tailLast].offset)
		tailLast++;
	const struct {
		const char *where;
		size_t index;
	} places[] = {
		{"oldest", 0},
		{"last of the tail", tailLast},
		{"amid the head", (tailLast + ring.records.size()) / 2},
		{"newest", ring.records.size() - 1},
	};
	const struct {
		const char *what;
		uint16_t (*length)(uint16_t);
	} damages[] = {
		{"past the file", [](uint16_t) -> uint16_t { return 0xfff0; }},
		{"shorter than a head", [](uint16_t) -> uint16_t { return 3; }},
		{"two bytes longer", [](uint16_t n) -> uint16_t { return n + 2; }},
	};
	for (const auto &p : places) {
		for (const auto &d : damages) {
			SCOPED_TRACE(std::string(p.where) + ", " + d.what);
			std::string bytes = sound;
			const size_t at = ring.records[p.index].offset;
			molb::PutLE16(&bytes[at], d.length(GetLE16(&bytes[at])));
			WriteFile(kSysLog, bytes, 0600);
			ASSERT_NE(ReadRingBytes(bytes).error, "");
			std::vector<std::string> expected = kept;
			expected.erase(expected.begin() + static_cast<long>(p.index));

			testkit::Syslog syslog;
			int mended = -1;
			const int writes = static_cast<int>(kept.size()) + 20;
			for (int i = 0; i < writes; i++) {
				char text[32];
				snprintf(text, sizeof text, "later-%03d-...........", i);
				ASSERT_EQ(Write(text), 0) << i;
				expected.push_back(text);
				EXPECT_LE(ReadFile(kSysLog)->size(), static_cast<size_t>(limit));
				Ring after = ReadRing(kSysLog);
				if (mended < 0 && after.error != "") {
					// the damaged record stands until the drops reach it
					ASSERT_LT(i, static_cast<int>(kept.size())) << after.error;
					continue;
				}
				ASSERT_EQ(after.error, "") << i;
				if (mended < 0)
					mended = i;
				std::vector<std::string> got = Texts1(after);
				// The oldest met by the first write: it took the damaged record's room alone.
				if (i == 0) {
					EXPECT_EQ(got, expected);
				}
				// Only the oldest records go, never more than the writes need.
				ASSERT_LE(got.size(), expected.size());
				EXPECT_GE(got.size(), kept.size() - 2);
				EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.end() - got.size())) << i;
				EXPECT_EQ(got.back(), text);
			}
			EXPECT_GE(mended, 0);
			if (p.index == 0) {
				EXPECT_EQ(mended, 0);
			}
			int said = 0;
			for (const std::string &m : syslog.Messages())
				said += m.find("damaged record") != std::string::npos;
			EXPECT_EQ(said, 1);
			EXPECT_EQ(testkit::ListDir("/var/log"), (std::vector<std::string>{"zepasys.log"}));
		}
	}
}

// On a volume that fills up, a write that cannot finish leaves every record written
// before it readable; so does a trim that cannot write its copy.
TEST_F(EventLog, FullVolume)
{
	const std::string path = "/mnt/small/zepasys.log";
	WriteFile(kConf, Conf(1 << 20, path));
	std::vector<std::string> written;
	int rc = 0;
	for (int i = 0; i < 200 && rc == 0; i++) {
		std::string text = std::to_string(i) + std::string(1000, 'f');
		rc = Write(text);
		if (rc == 0)
			written.push_back(text);
	}
	EXPECT_EQ(rc, -1);
	EXPECT_GT(written.size(), 20u);
	Ring ring = ReadRing(path);
	ASSERT_EQ(ring.error, "");
	EXPECT_EQ(Texts1(ring), written);
	std::string bytes = ReadFile(path).value_or("");
	EXPECT_EQ(ZEPALogTrim(1, path.c_str()), -1);
	EXPECT_EQ(ReadFile(path).value_or(""), bytes);
	EXPECT_EQ(testkit::ListDir("/mnt/small"), (std::vector<std::string>{"zepasys.log"}));
}

// Two processes writing at once: every record of each, in its order, in a sound ring;
// with a ring that wraps, the newest records of both in their order.
TEST_F(EventLog, TwoWritersUnderTheLock)
{
	const int each = 150;
	for (int limit : {1 << 20, 5000}) {
		WriteFile(kConf, Conf(limit));
		unlink(kSysLog);
		pid_t pids[2];
		for (int w = 0; w < 2; w++) {
			pids[w] = fork();
			if (pids[w] == 0) {
				for (int i = 0; i < each; i++) {
					std::string text = std::string(1, static_cast<char>('a' + w)) + std::to_string(i);
					if (ZEPALogSetByClass(1, 1, 1, text.c_str(), NULL, NULL, NULL) != 0)
						_exit(1);
				}
				_exit(0);
			}
		}
		for (pid_t pid : pids) {
			int status = -1;
			ASSERT_EQ(waitpid(pid, &status, 0), pid);
			EXPECT_EQ(status, 0);
		}
		Ring ring = ReadRing(kSysLog);
		ASSERT_EQ(ring.error, "") << limit;
		int next[2] = {-1, -1};
		for (const std::string &t : Texts1(ring)) {
			int w = t[0] - 'a';
			int i = atoi(t.c_str() + 1);
			ASSERT_TRUE(w == 0 || w == 1) << t;
			if (limit > 5000 || next[w] >= 0) {
				EXPECT_EQ(i, next[w] + 1) << t;
			}
			next[w] = i;
		}
		if (limit > 5000) {
			EXPECT_EQ(ring.records.size(), 2u * each);
		}
		EXPECT_TRUE(next[0] == each - 1 || next[1] == each - 1);
	}
}

// Writers that find the log locked take the lock soon after it is let go, not a whole
// second later. Ten times, four writers of five records each start while the log is held,
// and it is let go after 50 ms: writers that slept a second before each new try would need
// ten seconds at least. Every record of each writer stands in the log, in its order.
TEST_F(EventLog, WritersTakeTheLockSoonAfterItIsFree)
{
	const int rounds = 10, writers = 4, each = 5;
	LayLog(1 << 20, {"first"});
	const auto begun = std::chrono::steady_clock::now();
	for (int round = 0; round < rounds; round++) {
		int held = open(kSysLog, O_RDONLY | O_CLOEXEC);
		ASSERT_GE(held, 0);
		ASSERT_EQ(flock(held, LOCK_EX), 0);
		pid_t pids[writers];
		for (int w = 0; w < writers; w++) {
			pids[w] = fork();
			if (pids[w] == 0) {
				for (int i = 0; i < each; i++) {
					std::string text = std::string(1, static_cast<char>('a' + w)) +
					                   std::to_string(round * each + i);
					if (ZEPALogSetByClass(1, 1, 1, text.c_str(), NULL, NULL, NULL) != 0)
						_exit(1);
				}
				_exit(0);
			}
		}
		usleep(50000);
		flock(held, LOCK_UN);
		close(held);
		for (pid_t pid : pids) {
			int status = -1;
			ASSERT_EQ(waitpid(pid, &status, 0), pid);
			EXPECT_EQ(status, 0);
		}
	}
	const double seconds =
		std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
	EXPECT_LT(seconds, 6.0);
	const Ring ring = ReadRing(kSysLog);
	ASSERT_EQ(ring.error, "");
	ASSERT_EQ(ring.records.size(), 1u + rounds * writers * each);
	int next[writers] = {};
	for (const std::string &t : Texts1(ring)) {
		if (t == "first")
			continue;
		const int w = t[0] - 'a';
		ASSERT_TRUE(w >= 0 && w < writers) << t;
		EXPECT_EQ(atoi(t.c_str() + 1), next[w]++) << t;
	}
}

// The helpers on an open file: a foreign head is rewritten once, the offsets read back,
// and the copy's name is the path followed by the process id and a counter.
TEST_F(EventLog, HeadHelpersAndTempName)
{
	WriteFile("/var/log/foreign", std::string(40, 'f'), 0600);
	int fd = open("/var/log/foreign", O_RDWR);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(ZEPALogCheckHeader(fd), 12);
	EXPECT_EQ(ZEPALogCheckHeader(fd), 4);
	EXPECT_EQ(ZEPALogGetStartOffset(fd), 16);
	EXPECT_EQ(ZEPALogGetEndOffset(fd), 16);
	EXPECT_EQ(ZEPALogSetStartOffset(fd, 30), 4);
	EXPECT_EQ(ZEPALogSetEndOffset(fd, 0x7FFFFFFF), 4);
	EXPECT_EQ(ZEPALogGetStartOffset(fd), 30);
	EXPECT_EQ(ZEPALogGetEndOffset(fd), 0x7FFFFFFF);
	EXPECT_EQ(ZEPALogSetEndOffset(fd, -2), 4);
	EXPECT_EQ(ZEPALogGetEndOffset(fd), -1);
	EXPECT_EQ(ZEPALogSeekEnd(fd), 40);
	close(fd);
	std::string bytes = ReadFile("/var/log/foreign").value_or("");
	EXPECT_EQ(bytes.substr(0, 16), "ZEPAffff" + Le32Bytes(30) + Le32Bytes(0xFFFFFFFE));
	EXPECT_EQ(bytes.substr(16), std::string(24, 'f'));

	const std::string pid = std::to_string(getpid());
	char out[64];
	ASSERT_EQ(ZEPALogTempName("/var/log/a.log", out, sizeof out), 0);
	EXPECT_EQ(std::string(out), "/var/log/a.log" + pid + "-0");
	size_t exact = strlen("/var/log/a.log") + pid.size() + 3; // "-1" and the NUL
	EXPECT_EQ(ZEPALogTempName("/var/log/a.log", out, static_cast<int>(exact) - 1), -1);
	ASSERT_EQ(ZEPALogTempName("/var/log/a.log", out, static_cast<int>(exact) + 1), 0);
	EXPECT_EQ(std::string(out), "/var/log/a.log" + pid + "-2");
	EXPECT_EQ(ZEPALogTempName(NULL, out, sizeof out), -1);
	EXPECT_EQ(ZEPALogTempName("/x", out, -1), -1);
}

// Runs this program as a writer of one event with the text, under strace with the
// given options; its exit status, or -1 when a signal ended it.
int TracedWrite(const std::string &text, const std::vector<std::string> &options)
{
	const std::string self = testkit::Self();
	if (self.empty())
		return -2;
	std::vector<std::string> quiet = {"-o", "/dev/null"};
	quiet.insert(quiet.end(), options.begin(), options.end());
	return testkit::RunTraced(quiet, self, {{"ZEPA_LOG_TEST_WRITE", text}});
}

// A wrapped log of the limit, laid out byte by byte: copies of one record from the data
// area's head up to the marker, the end offset after the middle one and the start after
// the next.
std::string WrappedLog(int limit, const std::string &record)
{
	std::string b(16, '\0');
	b.replace(0, 4, "ZEPA");
	while (b.size() + 2 * record.size() + 2 <= static_cast<size_t>(limit))
		b += record;
	const size_t count = (b.size() - 16) / record.size();
	b.replace(8, 4, Le32Bytes(static_cast<uint32_t>(16 + (count / 2 + 1) * record.size())));
	b.replace(12, 4, Le32Bytes(static_cast<uint32_t>(16 + count / 2 * record.size())));
	return b + std::string(2, '\0');
}

// An append by a process that did not write last reads the head and the heads of the
// records it drops, however large the log: it costs the same whoever wrote last. The
// bytes its pread() calls return are counted from its trace.
TEST_F(EventLog, AppendReadsTheHeadAndTheRecordsItDropsAlone)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would trace qemu-user, not the writer";
#endif
	ZEPALOGRECORD *raw = NULL;
	const int n = ZEPALogBuildRecord(&raw, 1, 1, "an old event", "", "", "");
	ASSERT_GT(n, 0);
	const std::string record(reinterpret_cast<const char *>(raw), static_cast<size_t>(n));
	free(raw);
	for (int limit : {65536, 4 << 20}) {
		SCOPED_TRACE(limit);
		WriteFile(kConf, Conf(limit));
		WriteFile(kSysLog, WrappedLog(limit, record), 0600);
		const Ring before = ReadRing(kSysLog);
		ASSERT_EQ(before.error, "");
		ASSERT_TRUE(before.wrapped);
		// A new record of nearly four old ones drops three of them.
		const std::string text(3 * static_cast<size_t>(n), 'w');
		ASSERT_EQ(TracedWrite(text, {"-o", "/tmp/append.trace", "-e", "trace=pread64", "-P", kSysLog}), 0);
		int64_t bytes = 0, calls = 0;
		std::string trace = ReadFile("/tmp/append.trace").value_or("");
		for (size_t at = 0; (at = trace.find("pread64(", at)) != std::string::npos; at++) {
			size_t eq = trace.find(") = ", at), eol = trace.find('\n', at);
			if (eq != std::string::npos && eq < eol) {
				bytes += atoll(trace.c_str() + eq + 4);
				calls++;
			}
		}
		unlink("/tmp/append.trace");
		EXPECT_LE(calls, 5);
		EXPECT_LE(bytes, 16 + 4 * 24);
		const Ring after = ReadRing(kSysLog);
		ASSERT_EQ(after.error, "");
		EXPECT_EQ(Texts1(after).back(), text);
		EXPECT_EQ(after.records.size(), before.records.size() - 2);
	}
}

// A writer killed before each of its writes (pwrite() calls) in turn, as a power cut between the
// steps of a write would stop it: the log as left is always a sound ring holding the
// newest of the old records, or those with the new one after them, and never fewer old
// records than the finished write keeps.
TEST_F(EventLog, WriterKilledBetweenItsSteps)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the writer";
#endif
	size_t base = RecordSize("alice", {""});
	auto sized = [&](size_t n, char c) { return std::string(n - base, c); };
	std::vector<std::string> sixSmall;
	for (int i = 0; i < 6; i++)
		sixSmall.push_back(sized(60, static_cast<char>('a' + i)));
	std::vector<std::string> many;
	for (int i = 0; i < 11; i++)
		many.push_back(sized(60, static_cast<char>('a' + i)));
	const struct Scenario {
		const char *what;
		int layLimit;
		std::vector<std::string> old;
		int limit;
		std::string text;
	} scenarios[] = {
		{"a new log", 400, {}, 400, "first"},
		{"an append", 400, sixSmall, 400, "second"},
		{"the first wrap", 400, sixSmall, 400, sized(100, 'W')},
		{"a wrapped ring past its marker", 700, many, 700, sized(250, 'P')},
		{"drops that empty the ring", 400, sixSmall, 400, sized(382, 'E')},
		{"a trim first", 4000, many, 400, "trimmed"},
	};
	for (const Scenario &sc : scenarios) {
		std::vector<std::string> old = LayLog(sc.layLimit, sc.old);
		std::optional<std::string> laid = ReadFile(kSysLog);
		WriteFile(kConf, Conf(sc.limit));
		auto lay = [&] {
			for (const std::string &name : testkit::ListDir("/var/log"))
				unlink(("/var/log/" + name).c_str());
			if (laid)
				WriteFile(kSysLog, *laid, 0600);
		};
		lay();
		ASSERT_EQ(TracedWrite(sc.text, {}), 0) << sc.what;
		std::vector<std::string> final = Texts1(ReadRing(kSysLog));
		ASSERT_FALSE(final.empty());
		ASSERT_EQ(final.back(), sc.text) << sc.what;
		size_t oldKept = final.size() - 1;
		int k = 1;
		for (;; k++) {
			ASSERT_LT(k, 80) << sc.what;
			lay();
			int rc = TracedWrite(sc.text, {"-e", "trace=pwrite64", "-e",
			                               "inject=pwrite64:signal=KILL:when=" + std::to_string(k)});
			Ring ring = ReadRing(kSysLog);
			std::vector<std::string> got = Texts1(ring);
			if (rc == 0) {
				EXPECT_EQ(got, final) << sc.what;
				break;
			}
			EXPECT_EQ(rc, -1) << sc.what << " " << k;
			// A new file cut off before its head is whole holds no log yet.
			if (laid || ring.error != "no head") {
				EXPECT_EQ(ring.error, "") << sc.what << " killed at write " << k;
				bool whole = got == final;
				bool oldSuffix = got.size() >= oldKept && got.size() <= old.size() &&
				                 std::equal(got.begin(), got.end(), old.end() - got.size());
				EXPECT_TRUE(whole || oldSuffix) << sc.what << " killed at write " << k;
			}
			// The next writer goes on from what was left.
			ASSERT_EQ(Write("next"), 0) << sc.what << " " << k;
			ring = ReadRing(kSysLog);
			EXPECT_EQ(ring.error, "") << sc.what << " then written, killed at write " << k;
			EXPECT_EQ(Texts1(ring).back(), "next") << sc.what << " " << k;
		}
		EXPECT_GT(k, 2) << sc.what;
	}
}

// A trim killed at each of its file calls in turn: the log is the old one or the trimmed
// one, sound either way, and whatever copy the kill left beside it is gone after the next
// trim, which keeps the same records.
TEST_F(EventLog, TrimKilledAtEachStepLeavesNoCopy)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the trim";
#endif
	const std::vector<std::string> old = LayLog(4000, MixedTexts(40));
	const std::string laid = ReadFile(kSysLog).value_or("");
	WriteFile(kConf, Conf(1000));
	const std::string self = testkit::Self();
	ASSERT_FALSE(self.empty());
	auto trim = [&](const std::vector<std::string> &options) {
		return testkit::RunTraced(options, self, {{"ZEPA_LOG_TEST_TRIM", "1000"}});
	};
	ASSERT_EQ(trim({"-o", "/tmp/trim.trace", "-e", "trace=%file,%desc"}), 0);
	const std::vector<std::string> trimmed = Texts1(ReadRing(kSysLog));
	ASSERT_FALSE(trimmed.empty());
	ASSERT_LT(trimmed.size(), old.size());
	const std::vector<testkit::TracedStop> stops = testkit::TracedStops(
		ReadFile("/tmp/trim.trace").value_or(""), "/zepa-sweep-begins", "/zepa-sweep-ends");
	ASSERT_GT(stops.size(), 10u);
	int killed = 0, leftBehind = 0;
	for (const testkit::TracedStop &at : stops) {
		SCOPED_TRACE("killed at " + at.call + " #" + std::to_string(at.nth));
		for (const std::string &name : testkit::ListDir("/var/log"))
			unlink(("/var/log/" + name).c_str());
		WriteFile(kSysLog, laid, 0600);
		const int rc = trim({"-o", "/dev/null", "-e", "trace=" + at.call, "-e",
		                     "inject=" + at.call + ":signal=KILL:when=" + std::to_string(at.nth)});
		EXPECT_TRUE(rc == -1 || rc == 0) << rc;
		killed += rc == -1;
		const Ring ring = ReadRing(kSysLog);
		EXPECT_EQ(ring.error, "");
		EXPECT_TRUE(Texts1(ring) == old || Texts1(ring) == trimmed);
		leftBehind += testkit::ListDir("/var/log").size() > 1;
		ASSERT_EQ(ZEPALogChangeSize(1000, 1), 0);
		EXPECT_EQ(testkit::ListDir("/var/log"), std::vector<std::string>{"zepasys.log"});
		EXPECT_EQ(Texts1(ReadRing(kSysLog)), trimmed);
	}
	EXPECT_GT(killed, static_cast<int>(stops.size() / 2));
	// the sweep reached the calls between the copy's creation and its rename
	EXPECT_GT(leftBehind, 0);
}

// The next trim removes the copies of trims that are gone, and only those: a copy that a
// live trim holds locked stays, and so do names that are no trim's copy.
TEST_F(EventLog, TrimRemovesOnlyCopiesNoLiveTrimHolds)
{
	LayLog(4000, MixedTexts(40));
	const std::string log = kSysLog;
	const std::vector<std::string> others = {"zepasys.log.1", "zepasys.log12", "zepasys.log1-2x",
	                                         "zepasys.log-3", "zepasys.log3-", "zepaconn.log12-0"};
	for (const std::string &name : others)
		WriteFile("/var/log/" + name, "keep", 0600);
	WriteFile(log + "77-0", "a killed trim's copy", 0600);
	WriteFile(log + "78-12", "another", 0600);
	WriteFile(log + "79-1", "a live trim's copy", 0600);
	int ready[2];
	ASSERT_EQ(pipe(ready), 0);
	pid_t holder = fork();
	if (holder == 0) {
		int fd = open((log + "79-1").c_str(), O_RDONLY);
		flock(fd, LOCK_EX);
		write(ready[1], "x", 1);
		pause();
		_exit(0);
	}
	char c;
	ASSERT_EQ(read(ready[0], &c, 1), 1);
	ASSERT_EQ(ZEPALogChangeSize(1000, 1), 0);
	std::vector<std::string> expected = others;
	expected.push_back("zepasys.log");
	expected.push_back("zepasys.log79-1");
	std::sort(expected.begin(), expected.end());
	EXPECT_EQ(testkit::ListDir("/var/log"), expected);
	kill(holder, SIGKILL);
	waitpid(holder, nullptr, 0);
	close(ready[0]);
	close(ready[1]);
	ASSERT_EQ(ZEPALogTrim(1, kSysLog), 0);
	expected.erase(std::find(expected.begin(), expected.end(), "zepasys.log79-1"));
	EXPECT_EQ(testkit::ListDir("/var/log"), expected);
}

// Any byte of any record's head damaged in a wrapped ring: every write succeeds, the
// readers never stop before the log's end, and once the writes have come round the ring
// is sound again, holding the newest records in order, the damaged one at most missing.
TEST_F(EventLog, AnyHeadByteDamagedAnywhereInAWrappedRing)
{
	testkit::NoHang guard(100);
	const int limit = 2048;
	std::vector<std::string> texts;
	for (int i = 0; i < 60; i++)
		texts.push_back("event-" + std::to_string(100 + i) + std::string(i % 5, '.'));
	const std::vector<std::string> kept = LayLog(limit, texts);
	const std::string sound = ReadFile(kSysLog).value_or("");
	const Ring ring = ReadRingBytes(sound);
	ASSERT_EQ(ring.error, "");
	ASSERT_TRUE(ring.wrapped);
	size_t tailLast = 0;
	while (ring.records[tailLast + 1].offset > ring.records[tailLast].offset)
		tailLast++;
	const size_t places[] = {0, 1, tailLast, tailLast + 1, (tailLast + ring.records.size()) / 2,
	                         ring.records.size() - 1};
	int cases = 0;
	for (size_t index : places) {
		for (size_t byte = 0; byte < 24; byte++) {
			for (int how = 0; how < 3; how++) {
				std::string bytes = sound;
				const size_t at = ring.records[index].offset + byte;
				const unsigned char old = static_cast<unsigned char>(bytes[at]);
				const unsigned char now = how == 0 ? 0 : how == 1 ? 0xff : old ^ 1;
				if (now == old)
					continue;
				bytes[at] = static_cast<char>(now);
				// A zero length in the tail reads as the wrap marker to every reader.
				const bool looksLikeMarker = byte < 2 && index <= tailLast && GetLE16(&bytes[at - byte]) == 0;
				SCOPED_TRACE("record " + std::to_string(index) + " byte " + std::to_string(byte) +
				             " = " + std::to_string(now));
				cases++;
				WriteFile(kSysLog, bytes, 0600);
				std::vector<std::string> all = kept, less = kept;
				less.erase(less.begin() + static_cast<long>(index));
				const int writes = static_cast<int>(kept.size()) + 5;
				for (int i = 0; i < writes; i++) {
					const std::string text = "later-" + std::to_string(1000 + i);
					ASSERT_EQ(Write(text), 0) << i;
					all.push_back(text);
					less.push_back(text);
				}
				EXPECT_EQ(ReadFile(kSysLog)->size() <= static_cast<size_t>(limit), true);
				Ring after = ReadRing(kSysLog);
				ASSERT_EQ(after.error, "");
				std::vector<std::string> got = Texts1(after);
				auto suffixOf = [&](const std::vector<std::string> &v) {
					return got.size() <= v.size() && std::equal(got.begin(), got.end(), v.end() - got.size());
				};
				EXPECT_TRUE(suffixOf(all) || suffixOf(less));
				if (!looksLikeMarker) {
					EXPECT_GE(got.size() + 2, kept.size());
				}
				EXPECT_EQ(testkit::ListDir("/var/log"), (std::vector<std::string>{"zepasys.log"}));
			}
		}
	}
	EXPECT_GT(cases, 300);
}

// An append that meets a damaged record in its drops and mends the log, killed at each
// of its file calls in turn: the log left is the damaged one or a sound ring of the
// newest records, and the next append leaves a sound ring of them with no copy beside it.
TEST_F(EventLog, MendingAppendKilledAtEachCall)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would stop qemu-user, not the writer";
#endif
	const int limit = 2048;
	// Longer than any gap before the oldest record: its drops reach the damage.
	const std::string kNew(100, 'n'), kNext(100, 'x');
	std::vector<std::string> texts;
	for (int i = 0; i < 60; i++)
		texts.push_back("event-" + std::to_string(100 + i));
	const std::vector<std::string> kept = LayLog(limit, texts);
	std::string laid = ReadFile(kSysLog).value_or("");
	const Ring ring = ReadRingBytes(laid);
	ASSERT_TRUE(ring.wrapped);
	// The oldest record's length past the file: the next append's drops meet it.
	molb::PutLE16(&laid[ring.records[0].offset], 0xfff0);
	std::vector<std::string> sound(kept.begin() + 1, kept.end());
	auto lay = [&] {
		for (const std::string &name : testkit::ListDir("/var/log"))
			unlink(("/var/log/" + name).c_str());
		WriteFile(kSysLog, laid, 0600);
	};
	// The newest of all, in order, and more than half the log's room of them: only the
	// drops that a record needs take records away.
	auto suffixOf = [&](const std::vector<std::string> &got, const std::vector<std::string> &all) {
		size_t bytes = 0;
		for (const std::string &text : got)
			bytes += RecordSize("alice", {text});
		return bytes > limit / 2 && got.size() <= all.size() &&
		       std::equal(got.begin(), got.end(), all.end() - got.size());
	};
	lay();
	ASSERT_EQ(TracedWrite(kNew, {"-o", "/tmp/mend.trace", "-e", "trace=%file,%desc"}), 0);
	std::vector<std::string> withNew = sound;
	withNew.push_back(kNew);
	ASSERT_TRUE(suffixOf(Texts1(ReadRing(kSysLog)), withNew));
	std::vector<testkit::TracedStop> stops =
		testkit::TracedStops(ReadFile("/tmp/mend.trace").value_or(""), "/zepa-sweep-begins", "/zepa-sweep-ends");
	unlink("/tmp/mend.trace");
	ASSERT_GT(stops.size(), 20u);
	int killed = 0;
	for (const testkit::TracedStop &at : stops) {
		SCOPED_TRACE("killed at " + at.call + " #" + std::to_string(at.nth));
		lay();
		std::vector<std::string> options = testkit::KillOptions(at);
		options.erase(options.begin(), options.begin() + 2);
		const int rc = TracedWrite(kNew, options);
		killed += rc == -1;
		const std::string left = ReadFile(kSysLog).value_or("");
		Ring ring = ReadRingBytes(left);
		if (left != laid) {
			EXPECT_EQ(ring.error, "");
			std::vector<std::string> got = Texts1(ring);
			EXPECT_TRUE(suffixOf(got, sound) || suffixOf(got, withNew));
		}
		ASSERT_EQ(Write(kNext), 0);
		ring = ReadRing(kSysLog);
		ASSERT_EQ(ring.error, "");
		std::vector<std::string> got = Texts1(ring), all = withNew;
		all.push_back(kNext);
		std::vector<std::string> without = sound;
		without.push_back(kNext);
		EXPECT_TRUE(suffixOf(got, all) || suffixOf(got, without));
		EXPECT_EQ(testkit::ListDir("/var/log"), (std::vector<std::string>{"zepasys.log"}));
	}
	EXPECT_GT(killed, static_cast<int>(stops.size() / 2));
}

// Logs of random bytes behind a sound head, offsets anywhere in the file (a hostile file, a
// disk gone bad): every append succeeds at once, keeps the file within its limit, and
// within a round of the ring leaves a sound one whose newest records are the appends'.
TEST_F(EventLog, RandomBytesBehindTheHead)
{
	testkit::NoHang guard(100);
	const int limit = 3000;
	WriteFile(kConf, Conf(limit));
	uint32_t seed = 12345;
	auto next = [&seed] {
		seed = seed * 1103515245u + 12345u;
		return seed >> 8;
	};
	for (int log = 0; log < 300; log++) {
		SCOPED_TRACE("log " + std::to_string(log));
		const size_t size = 16 + next() % (limit - 16);
		std::string b(size, '\0');
		for (char &c : b)
			c = static_cast<char>(log % 3 == 0 ? (next() % 4 == 0 ? next() : 0) : next());
		b.replace(0, 4, "ZEPA");
		b.replace(8, 4, Le32Bytes(16 + next() % (size - 15)));
		b.replace(12, 4, Le32Bytes(16 + next() % (size - 15)));
		WriteFile(kSysLog, b, 0600);
		std::vector<std::string> written;
		for (int i = 0; i < 60; i++) {
			const std::string text = "event-" + std::to_string(1000 + i) + std::string(next() % 40, '.');
			ASSERT_EQ(Write(text), 0) << i;
			written.push_back(text);
		}
		EXPECT_LE(ReadFile(kSysLog)->size(), static_cast<size_t>(limit));
		Ring ring = ReadRing(kSysLog);
		ASSERT_EQ(ring.error, "");
		std::vector<std::string> got = Texts1(ring);
		ASSERT_GE(got.size(), 10u);
		EXPECT_TRUE(std::equal(got.begin(), got.end(), written.end() - static_cast<long>(got.size())));
		EXPECT_EQ(testkit::ListDir("/var/log"), (std::vector<std::string>{"zepasys.log"}));
	}
}

} // namespace
