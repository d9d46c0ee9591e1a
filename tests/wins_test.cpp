/*
 * Tests ZEPAWinsQuery1 and SambaIsEnabled against fixture files written straight into the paths
 * they read, /usr/zepa/etc/smb.conf and /etc/zepainfo.conf. Each test walks a table of rows: it
 * writes the row's fixture, calls the function with a buffer pre-filled with a marker, then checks
 * the return code, the out values, the bytes left in the buffer and the error code. The error code
 * is set to kUntouched before each call, which shows that a success leaves it alone and a failure
 * replaces it. In the name test, rows that name a Samba key are also checked against testparm, so
 * that tool must be installed.
 */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "molb_error.h"
#include "testkit.h"
#include "zepa_wins.h"

namespace {

// Each row overwrites this file, so the tests need write access to /usr/zepa/etc.
const char kSmbConf[] = "/usr/zepa/etc/smb.conf";
// Sentinel stored as the error code before a call; finding it afterwards proves the call left the
// error code alone.
constexpr int32_t kUntouched = 0x7700;

using testkit::Output;

// The given key lines go into [global] and must each end in a newline. The following [public]
// section has its own workgroup, so a reader that ran past the end of [global] would return
// NOT_THIS_ONE.
std::string Global(const std::string &pairs)
{
	return "# written by hand\n"
	       "[global]\n" +
	       pairs +
	       "\tserver string = zepa\n"
	       "[public]\n"
	       "\tpath = /volume1/public\n"
	       "\tworkgroup = NOT_THIS_ONE\n";
}

TEST(WinsQuery1, NameAndDomainMembership)
{
	testkit::MakeDirs("/usr/zepa/etc");
	// Fields: the fixture, the expected name, the key testparm is asked for (nullptr skips that
	// check), and the expected isDomain.
	struct {
		std::string conf;
		const char *name, *samba; // what we read; the key Samba reads it from
		int isDomain;
	} rows[] = {
		{Global("\tsecurity = ads\n\trealm = ZEPA.EXAMPLE\n\tworkgroup = ZEPA\n"), "ZEPA.EXAMPLE",
		 "realm", 1},
		{Global("\tworkgroup=\"ZEPA\"\n\tsecurity=\"domain\"\n\trealm=\"ZEPA.EXAMPLE\"\n"), "ZEPA",
		 nullptr, 1},
		{Global("\tsecurity = domain\n\tworkgroup = ZEPA\n"), "ZEPA", "workgroup", 1},
		{Global("\tsecurity = user\n\tworkgroup = WORKGROUP\n"), "WORKGROUP", "workgroup", 0},
		{Global("\tsecurity = share\n\tworkgroup = WORKGROUP\n"), "WORKGROUP", nullptr, 0},
		// Only the exact lower-case modes count.
		{Global("\tsecurity = ADS\n\trealm = ZEPA.EXAMPLE\n\tworkgroup = ZEPA\n"), "ZEPA", nullptr, 0},
		{Global("\tsecurity = Domain\n\tworkgroup = ZEPA\n"), "ZEPA", nullptr, 0},
		{Global("\tsecurity = user\n\tworkgroup = \n"), "", nullptr, 0},
	};
	// Security ads yields the realm, and domain yields the workgroup, both with isDomain 1. User,
	// share and any other casing yield the workgroup with isDomain 0. Quoted values are expected
	// without their quotes, and an empty workgroup gives an empty name.
	for (const auto &row : rows) {
		testkit::WriteFile(kSmbConf, row.conf);
		// Samba's own reading of the fixture (testparm) finds the same name there.
		if (row.samba) {
			// testparm prints the value followed by a newline, hence the appended "\n".
			EXPECT_EQ(Output(std::string("testparm -s --section-name=global --parameter-name=") +
			                 row.samba + " " + kSmbConf + " 2>/dev/null"),
			          row.name + std::string("\n"));
		}
		char buf[64];
		// The 'x' fill lets the check below prove that every byte after the name was zeroed.
		memset(buf, 'x', sizeof buf);
		// -1 is not a valid result, so a call that never writes isDomain fails the check.
		int isDomain = -1;
		MOLBErrorSet(kUntouched);
		// The last argument is nullptr, so the Samba switch result may be omitted.
		EXPECT_EQ(ZEPAWinsQuery1(buf, sizeof buf, &isDomain, nullptr), 0) << row.conf;
		EXPECT_STREQ(buf, row.name);
		EXPECT_EQ(isDomain, row.isDomain) << row.conf;
		// The buffer is cleared to its end.
		EXPECT_EQ(std::string(buf + strlen(row.name), sizeof buf - strlen(row.name)),
		          std::string(sizeof buf - strlen(row.name), '\0'));
		EXPECT_EQ(MOLBErrorGet(), kUntouched);
	}
}

TEST(WinsQuery1, NameCutToTheBuffer)
{
	testkit::MakeDirs("/usr/zepa/etc");
	// The name is 70 characters. Size 64 keeps 63 of them plus the terminator, 71 fits it whole,
	// 70 drops one, and 1 leaves only the terminator.
	const std::string name(70, 'W');
	testkit::WriteFile(kSmbConf, Global("\tsecurity = user\n\tworkgroup = " + name + "\n"));
	struct {
		int size;
		std::string expected;
	} rows[] = {{64, name.substr(0, 63)}, {71, name}, {70, name.substr(0, 69)}, {1, ""}};
	for (const auto &row : rows) {
		// Eight spare 'x' bytes past the size passed in show that nothing is written beyond it.
		std::vector<char> buf(row.size + 8, 'x');
		int isDomain = -1;
		EXPECT_EQ(ZEPAWinsQuery1(buf.data(), row.size, &isDomain, nullptr), 0);
		EXPECT_EQ(std::string(buf.data()), row.expected) << row.size;
		EXPECT_EQ(std::string(buf.data() + row.size, 8), std::string(8, 'x')) << row.size;
	}
}

TEST(WinsQuery1, SmbSwitch)
{
	testkit::MakeDirs("/usr/zepa/etc");
	// With security = domain every row expects isDomain 1, so only the switch varies.
	testkit::WriteFile(kSmbConf, Global("\tsecurity = domain\n\tworkgroup = ZEPA\n"));
	struct {
		const char *zepainfo; // nullptr: no file
		int on;
	} rows[] = {
		{"runsamba=\"yes\"\n", 1},
		{"runsamba=\"YES\"\n", 1},
		{"hostname=\"zepa\"\nrunsamba=\"Yes\"\n", 1},
		{"runsamba=\"no\"\n", 0},
		{"runsamba=\"yes please\"\n", 0},
		{"runsamba=\"\"\n", 0},
		{"hostname=\"zepa\"\n", 0},
		{nullptr, 0},
		{"runsamba=\"yesyesyesyesyesyesye\"\n", 0}, // 20 characters do not fit
		{"runsamba=\"                   \"\n", 0},
	};
	// The runsamba value must be "yes" in any case. Longer or empty values, a missing key or a
	// missing file all count as off, and the out value of ZEPAWinsQuery1 must agree with
	// SambaIsEnabled.
	for (const auto &row : rows) {
		// Removing the file first keeps the previous row's file from leaking into a row that
		// expects none.
		unlink("/etc/zepainfo.conf");
		if (row.zepainfo)
			testkit::WriteFile("/etc/zepainfo.conf", row.zepainfo);
		EXPECT_EQ(SambaIsEnabled(), row.on) << (row.zepainfo ? row.zepainfo : "(none)");
		char buf[16];
		int isDomain = -1, on = -1;
		EXPECT_EQ(ZEPAWinsQuery1(buf, sizeof buf, &isDomain, &on), 0);
		EXPECT_EQ(on, row.on);
		EXPECT_EQ(isDomain, 1);
	}
}

TEST(WinsQuery1, SmbSwitchUnderAWriter)
{
	// Although the file says yes, SambaIsEnabled must report 0 while the writer's lock on
	// lock_zepainfo is held.
	testkit::WriteFile("/etc/zepainfo.conf", "runsamba=\"yes\"\n");
	testkit::MakeDirs("/tmp/lock");
	testkit::HeldLock writer("/tmp/lock/lock_zepainfo", true);
	EXPECT_EQ(SambaIsEnabled(), 0);
}

TEST(WinsQuery1, Failures)
{
	testkit::MakeDirs("/usr/zepa/etc");
	// For each failure the call returns -1 and sets the row's error code. The buffer and both out
	// values stay untouched, and exactly one syslog message is logged, starting "wins_query1:" and
	// ending with the tail. The [homes] row shows that only [global] is searched for security.
	struct {
		const char *conf; // nullptr: no file
		const char *tail;
		int32_t code;
	} rows[] = {
		{nullptr, " MOLBFileGetSection failed [900]!!", MOLB_ERR_OPEN},
		{"[global]\n\tworkgroup = ZEPA\n", " key [security] not found or error!!", MOLB_ERR_NOT_FOUND},
		{"[homes]\n\tsecurity = user\n\tworkgroup = ZEPA\n", " key [security] not found or error!!",
		 MOLB_ERR_NOT_FOUND},
		{"[global]\n\tsecurity = ads\n\tworkgroup = ZEPA\n", " key [realm] not found or error!!",
		 MOLB_ERR_NOT_FOUND},
		{"[global]\n\tsecurity = domain\n\trealm = ZEPA.EXAMPLE\n",
		 " key [workgroup] not found or error!!", MOLB_ERR_NOT_FOUND},
	};
	testkit::Syslog log;
	for (const auto &row : rows) {
		unlink(kSmbConf);
		if (row.conf)
			testkit::WriteFile(kSmbConf, row.conf);
		// Clearing the log per row makes the count below one message per call.
		log.Clear();
		char buf[16];
		memset(buf, 'x', sizeof buf);
		int isDomain = -1, on = -1;
		MOLBErrorSet(kUntouched);
		EXPECT_EQ(ZEPAWinsQuery1(buf, sizeof buf, &isDomain, &on), -1) << row.tail;
		EXPECT_EQ(MOLBErrorGet(), row.code) << row.tail;
		EXPECT_EQ(std::string(buf, sizeof buf), std::string(sizeof buf, 'x'));
		EXPECT_EQ(isDomain, -1);
		EXPECT_EQ(on, -1);
		std::vector<std::string> messages = log.Messages();
		ASSERT_EQ(messages.size(), 1u) << row.tail;
		EXPECT_TRUE(testkit::IsSourceMessage(messages[0], "wins_query1:", row.tail)) << messages[0];
	}
}

TEST(WinsQuery1, BadArguments)
{
	testkit::MakeDirs("/usr/zepa/etc");
	// The fixture is valid, so only the arguments can cause each rejection.
	testkit::WriteFile(kSmbConf, Global("\tsecurity = user\n\tworkgroup = ZEPA\n"));
	char buf[16];
	int isDomain = -1;
	struct {
		char *buf;
		int size;
		int *isDomain;
	} rows[] = {
		{nullptr, 16, &isDomain},
		{buf, 0, &isDomain},
		{buf, -1, &isDomain},
		{buf, 16, nullptr},
	};
	// A null buffer, a size of zero or below, or a null isDomain must each fail with
	// MOLB_ERR_BAD_PARAM before anything is written.
	for (const auto &row : rows) {
		memset(buf, 'x', sizeof buf);
		MOLBErrorSet(kUntouched);
		EXPECT_EQ(ZEPAWinsQuery1(row.buf, row.size, row.isDomain, nullptr), -1) << row.size;
		EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
		EXPECT_EQ(std::string(buf, sizeof buf), std::string(sizeof buf, 'x'));
		EXPECT_EQ(isDomain, -1);
	}
}

} // namespace
