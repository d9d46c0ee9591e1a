#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "molb_error.h"
#include "testkit.h"
#include "zepa_external.h"

namespace {

const char kCalls[] = "/run/sfdisk.calls";

// The listing that the sandbox's partitioning tool prints for a disk.
void Listing(const std::string &disk, const std::string &text)
{
	testkit::MakeDirs("/run/sfdisk");
	// The fixture is named after the bare disk, so both "/dev/hda" and "hda" read this same file.
	testkit::WriteFile("/run/sfdisk/" + disk, text);
}

// A line at error level: head, the source line number, tail.
bool Logged(testkit::Syslog &log, const std::string &head, const std::string &tail)
{
	for (const auto &line : log.Lines()) {
		// Masking with 7 drops the facility bits and leaves only the severity.
		if ((line.priority & 7) == LOG_ERR && testkit::IsSourceMessage(line.message, head, tail))
			return true;
	}
	return false;
}

// Fields are device, start, end, size and id, with the id read as hex; in "63 1000 938 83" the end
// (1000) is skipped, giving size 938, start 63 and id 0x83.
TEST(PartitionConfigs, ReadsTheFieldsByPosition)
{
	struct Case {
		const char *line;
		int64_t size;
		uint32_t start, id;
	} cases[] = {
		{"/dev/hda3 63 1000 938 83 Linux\n", 938, 63, 0x83},
		{"/dev/hda3\t\t63\t1000 \t938\tfd\tLinux raid autodetect\n", 938, 63, 0xfd},
		// Sizes beyond 32 bits; the line need not end with a newline.
		{"/dev/hda3 63 8589934654 8589934592 83 Linux", 8589934592LL, 63, 0x83},
		{"/dev/hda3 4294967295 0 0 0 Empty\n", 0, 4294967295u, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.line);
		Listing("hda", c.line);
		// Seeded with 7 so that a case which never writes the out-parameters shows up as a
		// mismatch.
		uint32_t start = 7, id = 7;
		EXPECT_EQ(RCPartitionConfigs(3, "/dev/hda", &start, &id), c.size);
		EXPECT_EQ(start, c.start);
		EXPECT_EQ(id, c.id);
	}
}

// A line without all five fields, or with a field that is no number, is a failure and
// never a size of 0; the out-parameters stay as they were.
TEST(PartitionConfigs, ALineWithoutTheFieldsFails)
{
	const char *lines[] = {
		"/dev/hda3 63 1000 938 83\n",       // the id ends the line
		"/dev/hda3 63 1000 938\n",
		"\n",
		"",                                  // no output at all
		" /dev/hda3 63 1000 938 83 Linux\n", // a leading blank makes an empty first field
		"/dev/hda1 * 63 1000 938 83 Linux\n", // the boot mark shifts every column
		"Disk /dev/hda: 1 GiB, 1073741824 bytes, 2097152 sectors\n", // Debian's listing
		"/dev/hda3 63 1000 -938 83 Linux\n",
		"/dev/hda3 -1 1000 938 83 Linux\n",
		"/dev/hda3 4294967296 1000 938 83 Linux\n",        // start beyond 32 bits
		"/dev/hda3 63 1000 99999999999999999999 83 Linux\n", // size beyond 64 bits
		"/dev/hda3 63 1000 938 0x83 Linux\n",
		"/dev/hda3 63 1000 938 8g Linux\n",
	};
	for (const char *line : lines) {
		SCOPED_TRACE(line);
		Listing("hda", line);
		uint32_t start = 7, id = 9;
		// On failure the return is -1, and start and id keep their seeds of 7 and 9.
		EXPECT_EQ(RCPartitionConfigs(3, "/dev/hda", &start, &id), -1);
		EXPECT_EQ(start, 7u);
		EXPECT_EQ(id, 9u);
	}
}

// Only 63 characters of the line are read: an id that reaches past them is cut, and the
// line no longer has its five fields.
TEST(PartitionConfigs, OnlyTheFirst63CharactersCount)
{
	std::string fit = "/dev/hda3" + std::string(39, ' ') + "63 1000 938 83 Linux\n";
	std::string cut = "/dev/hda3" + std::string(40, ' ') + "63 1000 938 83 Linux\n";
	// The device name is 9 characters and the padding 39, so "63 1000 938 " ends at offset 60;
	// "83" takes offsets 60 and 61, and its trailing blank sits at offset 62, which is the last of
	// the 63 characters read.
	ASSERT_EQ(fit.find("83 "), 60u); // its blank is the 63rd character
	uint32_t start = 0, id = 0;
	Listing("hda", fit);
	EXPECT_EQ(RCPartitionConfigs(3, "hda", &start, &id), 938);
	Listing("hda", cut);
	// One more blank pushes the id's trailing blank past the 63 characters, so the line ends at
	// the id, as in the first failing case.
	EXPECT_EQ(RCPartitionConfigs(3, "hda", &start, &id), -1);
}

TEST(PartitionConfigs, RunsTheToolOnTheDeviceWithOrWithoutPrefix)
{
	// Partition 12 also gets the hda1 values, so only the first printed line is parsed, whatever
	// -N names.
	Listing("hda", "/dev/hda1 63 273104 273042 83 Linux\n/dev/hda2 0 - 0 0 Empty\n");
	uint32_t start = 0, id = 0;
	EXPECT_EQ(RCPartitionConfigs(1, "/dev/hda", &start, &id), 273042);
	EXPECT_EQ(RCPartitionConfigs(12, "hda", &start, &id), 273042);
	// Units are sectors, the partition number is glued to -N, and a missing /dev/ is prepended.
	EXPECT_EQ(testkit::ReadFile(kCalls), "-l -uS -N1 /dev/hda\n-l -uS -N12 /dev/hda\n");
}

TEST(PartitionConfigs, BadArgumentsDoNotRunTheTool)
{
	Listing("hda", "/dev/hda3 63 1000 938 83 Linux\n");
	uint32_t start = 5, id = 6;
	EXPECT_EQ(RCPartitionConfigs(0, "/dev/hda", &start, &id), -1);
	EXPECT_EQ(RCPartitionConfigs(-3, "/dev/hda", &start, &id), -1);
	EXPECT_EQ(RCPartitionConfigs(3, nullptr, &start, &id), -1);
	EXPECT_EQ(RCPartitionConfigs(3, "/dev/hda", nullptr, &id), -1);
	EXPECT_EQ(RCPartitionConfigs(3, "/dev/hda", &start, nullptr), -1);
	EXPECT_EQ(start, 5u);
	EXPECT_EQ(id, 6u);
	// Since kCalls was never created, all five argument checks ran before the tool.
	EXPECT_FALSE(testkit::Exists(kCalls));
}

TEST(PartitionConfigs, ADiskNameIsNeverShellText)
{
	Listing("hda", "/dev/hda3 63 1000 938 83 Linux\n");
	uint32_t start = 0, id = 0;
	EXPECT_EQ(RCPartitionConfigs(3, "hda; touch /tmp/owned", &start, &id), -1);
	EXPECT_EQ(RCPartitionConfigs(3, "$(touch /tmp/owned)", &start, &id), -1);
	// No file appeared, so the name never reached a shell; both calls fail because no listing
	// exists for those names.
	EXPECT_FALSE(testkit::Exists("/tmp/owned"));
	EXPECT_EQ(testkit::ReadFile(kCalls),
	          "-l -uS -N3 /dev/hda; touch /tmp/owned\n-l -uS -N3 /dev/$(touch /tmp/owned)\n");
	// An unknown disk: the tool prints nothing on its standard output.
	EXPECT_EQ(RCPartitionConfigs(3, "/dev/hdb", &start, &id), -1);
}

// The answer is kept for the process, so each case runs in a process of its own.
TEST(SupportRaid, YesInAnyCaseMeansRaid)
{
	// The first call reads the file, and "YeS" matches regardless of case; the later "no" is never
	// read, because the cached 1 is returned.
	testkit::WriteFile("/etc.defaults/zepainfo.conf", "unique=\"zepa_x\"\nsupportraid=\"YeS\"\n");
	EXPECT_EQ(ZEPAIsSupportRaid(), 1);
	testkit::WriteFile("/etc.defaults/zepainfo.conf", "supportraid=\"no\"\n");
	EXPECT_EQ(ZEPAIsSupportRaid(), 1);
}

TEST(SupportRaid, AMissingFileAnswersNoForTheWholeProcess)
{
	// A missing file is cached as 0 in the same way, so writing "yes" afterwards changes nothing.
	EXPECT_EQ(ZEPAIsSupportRaid(), 0);
	testkit::WriteFile("/etc.defaults/zepainfo.conf", "supportraid=\"yes\"\n");
	EXPECT_EQ(ZEPAIsSupportRaid(), 0);
}

TEST(SupportRaid, AValueTooLongForTheBufferIsNo)
{
	testkit::WriteFile("/etc.defaults/zepainfo.conf", "supportraid=\"yes!!\"\n");
	// The five-character value is not cut down to "yes"; the whole key is treated as no.
	EXPECT_EQ(ZEPAIsSupportRaid(), 0);
}

TEST(SupportRaid, OtherValuesAreNo)
{
	testkit::WriteFile("/etc.defaults/zepainfo.conf", "supportraid=\"no\"\n");
	EXPECT_EQ(ZEPAIsSupportRaid(), 0);
}

// The cases show that a unique value beginning with sdkdebug or ending in _tovlin answers 1 at
// once. Otherwise, for values of 6 or more characters, only the first line of the version entry
// counts: its final character is dropped, and the rest must end in a lowercase "-q". An embedded
// NUL, an empty or missing entry, or a conf without unique all give 0.
TEST(TovlinModel, TagThenHardwareVersion)
{
	using namespace std::string_literals;
	const std::optional<std::string> kNone; // the file does not exist
	struct Case {
		std::optional<std::string> conf;    // /etc.defaults/zepainfo.conf
		std::optional<std::string> version; // /proc/sys/kernel/zepa_hw_version
		int expected;
	} cases[] = {
		{"unique=\"sdkdebug\"\n", kNone, 1},
		{"unique=\"sdkdebug_zx\"\n", "x\n", 1},
		{"unique=\"zepa_x86_tovlin\"\n", kNone, 1},
		{"unique=\"_tovlin\"\n", kNone, 1},
		{"unique=\"tovlin\"\n", "x\n", 0},
		// Fewer than 6 characters: the hardware version is not consulted.
		{"unique=\"abcde\"\n", "zx-q\n", 0},
		{"unique=\"zepa_x86_zx\"\n", "zx107-q\n", 1},
		{"unique=\"zepa_x86_zx\"\n", "-q\n", 1},
		{"unique=\"zepa_x86_zx\"\n", "zx107-q", 0}, // its last character goes anyway
		{"unique=\"zepa_x86_zx\"\n", "zx107-q\nx-y\n", 1},
		{"unique=\"zepa_x86_zx\"\n", "q\n", 0},
		{"unique=\"zepa_x86_zx\"\n", "zx107-Q\n", 0},
		{"unique=\"zepa_x86_zx\"\n", "", 0},
		{"unique=\"zepa_x86_zx\"\n", "\0-q\n"s, 0},
		{"unique=\"zepa_x86_zx\"\n", kNone, 0},
		{"model=\"sdkdebug\"\n", "zx-q\n", 0},
		{kNone, "zx-q\n", 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.conf.value_or("(none)") + " / " + c.version.value_or("(none)"));
		unlink("/etc.defaults/zepainfo.conf");
		// Both files are removed first so that a previous case's files cannot decide this one.
		unlink("/proc/sys/kernel/zepa_hw_version");
		if (c.conf)
			testkit::WriteFile("/etc.defaults/zepainfo.conf", *c.conf);
		if (c.version)
			testkit::WriteFile("/proc/sys/kernel/zepa_hw_version", *c.version);
		EXPECT_EQ(ZEPAIsTovlinModel(), c.expected);
	}
}

TEST(SerialNumber, ReadsTheFirstLineOfEitherEntry)
{
	// Only the first line is returned, without its newline.
	testkit::WriteFile("/proc/sys/kernel/zepa_serial", "1130LWN012345\nsecond\n");
	testkit::WriteFile("/proc/sys/kernel/zepa_custom_serial", "CUSTOM-7");
	char szSerial[32];
	// The third argument picks the entry: 0 is the plain serial and 1 is the custom one; 2 and -1
	// fail further down.
	EXPECT_EQ(ZEPAExternalGetSerialNumber(szSerial, sizeof szSerial, 0), 0);
	EXPECT_STREQ(szSerial, "1130LWN012345");
	EXPECT_EQ(ZEPAGetSerialNumber(szSerial, sizeof szSerial), 0);
	EXPECT_STREQ(szSerial, "1130LWN012345");
	EXPECT_EQ(ZEPAExternalGetSerialNumber(szSerial, sizeof szSerial, 1), 0);
	EXPECT_STREQ(szSerial, "CUSTOM-7");
	EXPECT_EQ(ZEPAGetCustomSerialNumber(szSerial, sizeof szSerial), 0);
	EXPECT_STREQ(szSerial, "CUSTOM-7");
}

TEST(SerialNumber, TheTextAlwaysEndsInsideTheBuffer)
{
	testkit::WriteFile("/proc/sys/kernel/zepa_serial", "ABCDEFGHIJKLMNOPQRST\n");
	char szSerial[17];
	memset(szSerial, 'z', sizeof szSerial);
	// With a size of 16, at most 15 characters plus the NUL are written, and the byte past the
	// size stays 'z'; a size of 1 yields the empty string.
	EXPECT_EQ(ZEPAGetSerialNumber(szSerial, 16), 0);
	EXPECT_STREQ(szSerial, "ABCDEFGHIJKLMNO");
	EXPECT_EQ(szSerial[16], 'z');
	EXPECT_EQ(ZEPAGetSerialNumber(szSerial, 1), 0);
	EXPECT_STREQ(szSerial, "");
}

TEST(SerialNumber, FailuresClearTheBufferAndLogOnlyBadArguments)
{
	testkit::Syslog log;
	char szSerial[16] = "old";
	EXPECT_EQ(ZEPAGetSerialNumber(szSerial, sizeof szSerial), -1); // no entry
	// A failed read leaves the empty string, not the old contents.
	EXPECT_STREQ(szSerial, "");
	testkit::WriteFile("/proc/sys/kernel/zepa_serial", "1130LWN012345\n");
	strcpy(szSerial, "old");
	EXPECT_EQ(ZEPAExternalGetSerialNumber(szSerial, sizeof szSerial, 2), -1);
	EXPECT_STREQ(szSerial, "");
	EXPECT_EQ(ZEPAExternalGetSerialNumber(szSerial, sizeof szSerial, -1), -1);
	// A missing entry and an unknown selector fail silently.
	EXPECT_TRUE(log.Messages().empty());

	// The code is preset to show that bad-argument failures leave it untouched.
	MOLBErrorSet(0x0A00);
	EXPECT_EQ(ZEPAExternalGetSerialNumber(nullptr, 16, 0), -1);
	EXPECT_EQ(ZEPAExternalGetSerialNumber(szSerial, 0, 0), -1);
	EXPECT_EQ(ZEPAExternalGetSerialNumber(szSerial, -5, 1), -1);
	EXPECT_EQ(MOLBErrorGet(), 0x0A00);
	auto lines = log.Lines();
	// One error line for each of the three bad calls.
	ASSERT_EQ(lines.size(), 3u);
	EXPECT_TRUE(Logged(log, "external_get_serial_number (", ") szSerial can't be null"));
	EXPECT_TRUE(Logged(log, "external_get_serial_number (", ") cbSize(0) must be large than 0"));
	EXPECT_TRUE(Logged(log, "external_get_serial_number (", ") cbSize(-5) must be large than 0"));
}

// An uppercase M at index 4 yields 77; anything else there, including lowercase m or a serial too
// short to have a fifth character, yields 0.
TEST(SerialRegion, TheFifthCharacterMarksTheRegion)
{
	struct Case {
		const char *serial;
		int expected;
	} cases[] = {
		{"1130MWN012345\n", 77},
		{"1130LWN012345\n", 0},
		{"1130m\n", 0},
		{"AB\n", 0},
		{"\n", 0},
		{"0123M56789ABCDEFGHIJ\n", 77},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.serial);
		testkit::WriteFile("/proc/sys/kernel/zepa_serial", c.serial);
		EXPECT_EQ(ZEPAExternalGetSerialRegion(), c.expected);
	}
}

TEST(SerialRegion, AnUnreadableSerialIsLogged)
{
	testkit::Syslog log;
	// Only the custom entry exists, but the region is read from the plain serial, so the call
	// fails and logs exactly one line.
	testkit::WriteFile("/proc/sys/kernel/zepa_custom_serial", "1130MWN012345\n");
	EXPECT_EQ(ZEPAExternalGetSerialRegion(), -1);
	ASSERT_EQ(log.Lines().size(), 1u);
	EXPECT_TRUE(
		Logged(log, "external_get_serial_region:", " Failed to get serial number from flash."));
}

} // namespace
