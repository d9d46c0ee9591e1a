// The repairs made before the flash is touched: each fix-up on its fixture files, the
// exact bytes it leaves and the exact syslog lines it writes.
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixups.h"
#include "molb_error.h"
#include "testkit.h"

namespace {

using testkit::ReadFile;
using testkit::WriteFile;

const char kInfo[] = "/etc/zepainfo.conf";

// One expected syslog line: its level, the text before the source line number and the
// text after it.
struct LogLine {
	int level;
	std::string head, tail;
};

class FixUps : public testing::Test {
protected:
	testkit::Syslog syslog_;

	void ExpectLog(const std::vector<LogLine> &expected)
	{
		auto lines = syslog_.Lines();
		ASSERT_EQ(lines.size(), expected.size()) << Dump(lines);
		for (size_t i = 0; i < lines.size(); i++) {
			EXPECT_EQ(lines[i].priority & 7, expected[i].level) << lines[i].message;
			EXPECT_TRUE(testkit::IsSourceMessage(lines[i].message, expected[i].head,
			                                     expected[i].tail))
				<< "got:  " << lines[i].message << "\nwant: " << expected[i].head << "N"
				<< expected[i].tail;
		}
		syslog_.Clear();
	}

	static std::string Dump(const std::vector<testkit::Syslog::Line> &lines)
	{
		std::string out;
		for (const auto &l : lines)
			out += "  <" + std::to_string(l.priority & 7) + "> " + l.message + "\n";
		return out;
	}
};

// ---- FTP passive port range ----

TEST_F(FixUps, FtpPassiveRangeLimitedTo128Ports)
{
	struct Case {
		const char *before, *after;
	} cases[] = {
		// 128 ports stay; 129 or more end at the low port + 127.
		{"ftplowport=\"55536\"\nftphighport=\"55663\"\n", "ftplowport=\"55536\"\nftphighport=\"55663\"\n"},
		{"ftplowport=\"55536\"\nftphighport=\"55664\"\n", "ftplowport=\"55536\"\nftphighport=\"55663\"\n"},
		{"ftphighport=\"9000\"\nhostname=\"zepa\"\nftplowport=\"1000\"\n",
		 "ftphighport=\"1127\"\nhostname=\"zepa\"\nftplowport=\"1000\"\n"},
		// An absent low port counts as 0.
		{"ftphighport=\"200\"\n", "ftphighport=\"127\"\n"},
		{"ftphighport=\"127\"\n", "ftphighport=\"127\"\n"},
		// No range at all, or one turned round, is left alone.
		{"hostname=\"zepa\"\n", "hostname=\"zepa\"\n"},
		{"ftplowport=\"60000\"\nftphighport=\"50000\"\n", "ftplowport=\"60000\"\nftphighport=\"50000\"\n"},
		{"", ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.before);
		WriteFile(kInfo, c.before);
		EXPECT_EQ(UpdateFTPPassivePortRange(), 0);
		EXPECT_EQ(ReadFile(kInfo), c.after);
		ExpectLog({});
	}
}

TEST_F(FixUps, FtpPassiveRangeUnreadablePortFails)
{
	const std::string tooLong(130, '1');
	struct Case {
		std::string info;
		const char *tail;
	} cases[] = {
		{"ftplowport=\"" + tooLong + "\"\nftphighport=\"9000\"\n",
		 "(UpdateFTPPassivePortRange) MOLBFileGetKeyValue(SZF_ZEPA_INFO, SZK_FTP_LOW_PORT) fail"},
		{"ftplowport=\"1000\"\nftphighport=\"" + tooLong + "\"\n",
		 "(UpdateFTPPassivePortRange) MOLBFileGetKeyValue(SZF_ZEPA_INFO, SZK_FTP_HIGH_PORT) fail"},
	};
	for (const auto &c : cases) {
		WriteFile(kInfo, c.info);
		EXPECT_EQ(UpdateFTPPassivePortRange(), -1);
		EXPECT_EQ(ReadFile(kInfo), c.info);
		ExpectLog({{LOG_ERR, "updater:", c.tail}});
	}
	// A settings file that cannot be opened stops the update as well.
	unlink(kInfo);
	EXPECT_EQ(UpdateFTPPassivePortRange(), -1);
	ExpectLog({{LOG_ERR, "updater:",
	            "(UpdateFTPPassivePortRange) MOLBFileGetKeyValue(SZF_ZEPA_INFO, SZK_FTP_LOW_PORT) fail"}});
}

TEST_F(FixUps, FtpPassiveRangeStoreFailureFails)
{
	const char info[] = "ftplowport=\"1000\"\nftphighport=\"9000\"\n";
	WriteFile(kInfo, info);
	// The rewrite cannot make its temporary file next to the settings.
	ASSERT_EQ(chmod("/etc", 0555), 0);
	EXPECT_EQ(UpdateFTPPassivePortRange(), -1);
	chmod("/etc", 0755);
	EXPECT_EQ(ReadFile(kInfo), info);
	ExpectLog({{LOG_ERR, "updater:",
	            "(UpdateFTPPassivePortRange) ZEPAINFOSetKeyValue(SZK_FTP_HIGH_PORT, szBuf=[1127]) fail"}});
}

// ---- Code page ----

TEST_F(FixUps, CodepageBecomesLanguageCode)
{
	struct Case {
		const char *before, *after;
	} cases[] = {
		{"codepage=\"932\"\n", "codepage=\"jpn\"\n"},
		{"codepage=\"852\"\n", "codepage=\"plk\"\n"},
		{"codepage=\"866\"\n", "codepage=\"rus\"\n"},
		{"codepage=\"936\"\n", "codepage=\"chs\"\n"},
		{"codepage=\"949\"\n", "codepage=\"krn\"\n"},
		{"codepage=\"950\"\n", "codepage=\"cht\"\n"},
		{"codepage=\"1254\"\n", "codepage=\"trk\"\n"},
		{"a=\"1\"\ncodepage=\"850\"\nb=\"2\"\n", "a=\"1\"\ncodepage=\"enu\"\nb=\"2\"\n"},
		{"codepage=\"437\"\n", "codepage=\"enu\"\n"},
		{"codepage=\"latin\"\n", "codepage=\"enu\"\n"},
		{"codepage=\"\"\n", "codepage=\"enu\"\n"},
		// Too long for its 8 bytes: read as 850.
		{"codepage=\"12345678\"\n", "codepage=\"enu\"\n"},
		// Absent: stored.
		{"hostname=\"zepa\"\n", "hostname=\"zepa\"\ncodepage=\"enu\"\n"},
		// Already converted by an earlier, failed update: kept.
		{"codepage=\"jpn\"\n", "codepage=\"jpn\"\n"},
		{"codepage=\"enu\"\n", "codepage=\"enu\"\n"},
		{"codepage=\"trk\"\n", "codepage=\"trk\"\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.before);
		WriteFile(kInfo, c.before);
		UpdateCodepage("codepage");
		EXPECT_EQ(ReadFile(kInfo), c.after);
		ExpectLog({});
	}
}

TEST_F(FixUps, CodepageEachKeyOnItsOwn)
{
	WriteFile(kInfo, "codepage=\"950\"\ncodepage_mediaservice=\"949\"\ncodepage_apple=\"10001\"\n");
	UpdateCodepage("codepage_mediaservice");
	EXPECT_EQ(ReadFile(kInfo),
	          "codepage=\"950\"\ncodepage_mediaservice=\"krn\"\ncodepage_apple=\"10001\"\n");
	UpdateCodepage("codepage");
	EXPECT_EQ(ReadFile(kInfo),
	          "codepage=\"cht\"\ncodepage_mediaservice=\"krn\"\ncodepage_apple=\"10001\"\n");
	ExpectLog({});
}

TEST_F(FixUps, CodepageStoreFailureIsLogged)
{
	WriteFile(kInfo, "codepage=\"932\"\n");
	ASSERT_EQ(chmod("/etc", 0555), 0);
	UpdateCodepage("codepage");
	chmod("/etc", 0755);
	EXPECT_EQ(ReadFile(kInfo), "codepage=\"932\"\n");
	ExpectLog({{LOG_ERR, "updater (", ") Failed to set key [codepage] to value [jpn]"}});
}

} // namespace
