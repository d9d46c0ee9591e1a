// The analysis of a package against the installed system, through the real updater:
// each refusal with its exit code, its message and its progress text.
#include <limits.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testkit.h"
#include "updater.h"
#include "updater_run.h"

namespace {

namespace upd = testkit::updater;

const std::string kVersion = std::string(upd::kPackageDir) + "/VERSION";
const char kAnalyze[] = "ErrUPDTIAnalyze_WholeSystem(";

struct Expect {
	int code;
	std::string head; // message: head, source line, tail; "" for no message of its own
	std::string tail;
};

// Runs the updater from its package directory and checks how the analysis refused.
void ExpectRefusal(const Expect &e)
{
	unlink(upd::kProgress);
	unlink(upd::kLog);
	testkit::Syslog log;
	upd::Result r = upd::RunPackage();
	EXPECT_EQ(r.status, e.code);
	if (!e.head.empty()) {
		EXPECT_EQ(upd::CountLogged(log, e.head, e.tail), 1) << e.head << "#" << e.tail;
	}
	EXPECT_EQ(upd::CountLogged(log, "main(", "): fail to analyze, error = " + std::to_string(e.code)),
	          1);
	// "A:-7:      " covers "A:10:      " exactly; "A:-10:      " is one longer.
	EXPECT_EQ(testkit::ReadFile(upd::kProgress).value_or(""),
	          "A:" + std::to_string(-e.code) + ":      ");
	std::string log_ = testkit::ReadFile(upd::kLog).value_or("");
	EXPECT_NE(log_.find("\tFailed to accomplish the update! (errno = " +
	                    std::to_string(e.code) + ")\n"),
	          std::string::npos);
	EXPECT_EQ(log_.find("Upgrade from version"), std::string::npos);
}

// True when the analysis let the package through: its log line is written and the
// update went on into the flash phase.
bool Passed(const std::string &versions = "2.0.0.700 to version 2.1.0.800")
{
	unlink(upd::kProgress);
	unlink(upd::kLog);
	upd::Result r = upd::RunPackage();
	std::string log = testkit::ReadFile(upd::kLog).value_or("");
	std::string progress = testkit::ReadFile(upd::kProgress).value_or("");
	bool passed = log.find("\tUpgrade from version " + versions + "\n") != std::string::npos;
	EXPECT_EQ(passed, progress[0] != 'A') << progress << " exit " << r.status;
	return passed;
}

TEST(UpdaterAnalysis, PackageVersionFileMustBeAReadableNonEmptyFile)
{
	upd::LayOut(upd::InstalledVersion(), upd::InstalledInfo(), upd::PackageVersion());
	const Expect e{7, kAnalyze, "): the file [" + kVersion + "]"};

	ASSERT_EQ(unlink(kVersion.c_str()), 0);
	ExpectRefusal(e);

	testkit::WriteFile(kVersion, "");
	ExpectRefusal(e);

	upd::WriteKeys(kVersion, upd::PackageVersion());
	ASSERT_EQ(chmod(kVersion.c_str(), 0244), 0);
	ExpectRefusal(e);

	ASSERT_EQ(unlink(kVersion.c_str()), 0);
	ASSERT_EQ(mkdir(kVersion.c_str(), 0755), 0);
	ExpectRefusal(e);
}

TEST(UpdaterAnalysis, MalformedOrHugeVersionFile)
{
	upd::LayOut(upd::InstalledVersion(), upd::InstalledInfo(), upd::PackageVersion());
	// No key=value line at all: the model tag is the first thing missing.
	testkit::WriteFile(kVersion, std::string("\x7f" "ELF\0\0\x01garbage\nunique\n", 20));
	ExpectRefusal({9, "", ""});

	// Keys without '=' or in comments do not count.
	testkit::WriteFile(kVersion, "unique=\"kelvoran_powerpc_1hd\"\nmajorversion 2\n"
	                             "#minorversion=\"1\"\n");
	ExpectRefusal({7, kAnalyze, "): fail to read new major version"});

	// A huge file is read to its end: keys behind a megabyte of comments are found.
	std::string huge;
	while (huge.size() < (1 << 20))
		huge += "# " + std::string(98, 'c') + "\n";
	std::string keys;
	for (const auto &[key, value] : upd::PackageVersion())
		keys += key + "=\"" + value + "\"\n";
	testkit::WriteFile(kVersion, huge + keys);
	EXPECT_TRUE(Passed());

	// A value longer than its buffer is unreadable, however long.
	upd::Keys package = upd::PackageVersion();
	package["buildnumber"] = std::string(1 << 20, '9');
	upd::WriteKeys(kVersion, package);
	ExpectRefusal({7, kAnalyze, "): fail to read new build number"});
}

TEST(UpdaterAnalysis, InstalledSystemUnreadable)
{
	struct Case {
		std::string key;     // key removed from the installed version file
		std::string value;   // or, when not empty, its value
		Expect e;
	} cases[] = {
		{"majorversion", "", {6, kAnalyze, "): fail to read major version"}},
		{"minorversion", "", {6, kAnalyze, "): fail to read minor version"}},
		{"buildphase", "", {6, kAnalyze, "): fail to read buildphase"}},
		{"buildnumber", "", {6, kAnalyze, "): fail to read buildnumber"}},
		{"buildnumber", "123456789", {6, kAnalyze, "): fail to read buildnumber"}},
		{"buildnumber", "0", {6, kAnalyze, "): buildnumber or major version == 0"}},
		{"buildnumber", "abc", {6, kAnalyze, "): buildnumber or major version == 0"}},
		{"majorversion", "0", {6, kAnalyze, "): buildnumber or major version == 0"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.key + "=" + c.value);
		upd::Keys installed = upd::InstalledVersion();
		if (c.value.empty())
			installed.erase(c.key);
		else
			installed[c.key] = c.value;
		upd::LayOut(installed, upd::InstalledInfo(), upd::PackageVersion());
		ExpectRefusal(c.e);
	}
	// The installed model tag is read first, without a message of its own.
	upd::LayOut(upd::InstalledVersion(), {{"company", "x"}}, upd::PackageVersion());
	ExpectRefusal({8, "", ""});
	ASSERT_EQ(unlink("/etc.defaults/zepainfo.conf"), 0);
	ExpectRefusal({8, "", ""});
}

TEST(UpdaterAnalysis, PackageVersionKeysUnreadable)
{
	struct Case {
		std::string key;
		std::string value;
		Expect e;
	} cases[] = {
		{"unique", "", {9, "", ""}},
		{"unique", std::string(33, 'k'), {9, "", ""}},
		{"majorversion", "", {7, kAnalyze, "): fail to read new major version"}},
		{"minorversion", "", {7, kAnalyze, "): fail to read new minor version"}},
		{"buildphase", "", {7, kAnalyze, "): fail to read new build phase"}},
		{"buildnumber", "", {7, kAnalyze, "): fail to read new build number"}},
		{"buildnumber", "123456789", {7, kAnalyze, "): fail to read new build number"}},
		{"extractsize", "", {7, kAnalyze, "): fail to get patch size"}},
		{"buildnumber", "0", {7, kAnalyze, "): buildnumber or major version == 0"}},
		{"majorversion", "x", {7, kAnalyze, "): buildnumber or major version == 0"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.key + "=" + c.value);
		upd::Keys package = upd::PackageVersion();
		if (c.value.empty())
			package.erase(c.key);
		else
			package[c.key] = c.value;
		upd::LayOut(upd::InstalledVersion(), upd::InstalledInfo(), package);
		ExpectRefusal(c.e);
	}
}

TEST(UpdaterAnalysis, VersionsAndModelTags)
{
	struct Case {
		std::string what;
		upd::Keys installed; // changes to the installed version file
		upd::Keys info;      // changes to the installed settings
		upd::Keys package;   // changes to the package version file
		Expect e;            // code 0: the analysis passes
	} cases[] = {
		{"installed major 1", {{"majorversion", "1"}}, {}, {},
		 {13, "updater:", " orgMajorVersion=1"}},
		{"package major 1", {}, {}, {{"majorversion", "1"}},
		 {13, "updater:", " orgMajorVersion=2"}},
		{"same build", {}, {}, {{"buildnumber", "700"}},
		 {10, kAnalyze, "): orgBuildNumber = 700, newBuildNumber=700"}},
		{"older build", {}, {}, {{"buildnumber", "699"}},
		 {10, kAnalyze, "): orgBuildNumber = 700, newBuildNumber=699"}},
		{"other model", {}, {}, {{"unique", "vondrel_powerpc_1hd"}},
		 {12, kAnalyze,
		  "): szOrgCompany = [kelvoran_powerpc_1hd], szNewCompany=[vondrel_powerpc_1hd]"}},
		{"empty installed tag", {}, {{"unique", ""}}, {},
		 {12, kAnalyze, "): szOrgCompany = [], szNewCompany=[kelvoran_powerpc_1hd]"}},
		{"empty package tag", {}, {{"unique", ""}}, {{"unique", ""}},
		 {12, kAnalyze, "): szOrgCompany = [], szNewCompany=[]"}},
		{"tags differ in case", {}, {}, {{"unique", "KELVORAN_PowerPC_1HD"}}, {0, "", ""}},
		{"32-character tags", {}, {{"unique", std::string(32, 't')}},
		 {{"unique", std::string(32, 'T')}}, {0, "", ""}},
		// A longer tag does not fit its buffer and counts as unreadable.
		{"33-character installed tag", {}, {{"unique", std::string(33, 't')}},
		 {{"unique", std::string(32, 't')}}, {8, "", ""}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		upd::Keys installed = upd::InstalledVersion(), info = upd::InstalledInfo(),
		          package = upd::PackageVersion();
		for (const auto &[k, v] : c.installed)
			installed[k] = v;
		for (const auto &[k, v] : c.info)
			info[k] = v;
		for (const auto &[k, v] : c.package)
			package[k] = v;
		upd::LayOut(installed, info, package);
		if (c.e.code == 0)
			EXPECT_TRUE(Passed());
		else
			ExpectRefusal(c.e);
	}
}

TEST(UpdaterAnalysis, SystemPartitionMustHoldThePackage)
{
	const char kNoSpace[] = "extramsg=\"System volume is insufficient to extract upgrade "
	                        "patch, please backup all files and restore to factory default.\"\n";
	upd::Keys package = upd::PackageVersion();
	package["extractsize"] = "0";
	// 20480 sectors are 10240 KiB, exactly the headroom that even an empty package needs.
	upd::LayOut(upd::InstalledVersion(), upd::InstalledInfo(), package, 20480);
	EXPECT_TRUE(Passed());
	EXPECT_FALSE(testkit::Exists(upd::kMessage));

	upd::LayOut(upd::InstalledVersion(), upd::InstalledInfo(), package, 20478);
	ExpectRefusal({16, "updater:", " System Partition is not sufficient. (10239 < 10240)"});
	EXPECT_EQ(testkit::ReadFile(upd::kMessage).value_or(""), kNoSpace);

	package["extractsize"] = "5000000";
	upd::LayOut(upd::InstalledVersion(), upd::InstalledInfo(), package, 2000000);
	ExpectRefusal({16, "updater:", " System Partition is not sufficient. (1000000 < 5010240)"});
	EXPECT_EQ(testkit::ReadFile(upd::kMessage).value_or(""), kNoSpace);

	// A partition table that cannot be read leaves no room to count on.
	ASSERT_EQ(unlink("/run/sfdisk/hda"), 0);
	ExpectRefusal({16, "updater:", " RCPartitionConfigs(/dev/hda1) failed"});
}

// Builds of the early storage layout kept their settings on "/writeable".
class UpdaterEarlyLayout : public testing::Test {
protected:
	void SetUp() override
	{
		upd::Keys installed = upd::InstalledVersion(), package = upd::PackageVersion();
		installed["buildnumber"] = "261";
		package["unique"] = "vondrel_ixp420_1hd";
		upd::LayOut(installed, {{"unique", "VONDREL_ixp420_1hd"}, {"defaultfs", "ext3"}},
		            package);
		testkit::MakeDirs("/writeable");
	}
	bool PassedFromEarly() { return Passed("2.0.0.261 to version 2.1.0.800"); }
};

TEST_F(UpdaterEarlyLayout, DefaultFsTakenFromTheDefaultsAndWritten)
{
	testkit::WriteFile("/etc/zepainfo.conf", "hostname=\"zepa\"\n");
	testkit::Syslog log;
	EXPECT_TRUE(PassedFromEarly());
	EXPECT_EQ(testkit::ReadFile("/etc/zepainfo.conf").value_or(""),
	          "hostname=\"zepa\"\ndefaultfs=\"ext3\"\n");
	EXPECT_EQ(upd::CountLogged(log, "updater:",
	                      "(ErrUPDTIAnalyze_WholeSystem): can not get [defaultfs] in "
	                      "[/etc/zepainfo.conf]"),
	          1);
}

TEST_F(UpdaterEarlyLayout, DefaultFsAlreadySetIsLeftAlone)
{
	testkit::WriteFile("/etc/zepainfo.conf", "defaultfs = 'xfs'\n");
	EXPECT_TRUE(PassedFromEarly());
	EXPECT_EQ(testkit::ReadFile("/etc/zepainfo.conf").value_or(""), "defaultfs = 'xfs'\n");
}

TEST_F(UpdaterEarlyLayout, DefaultFsFallsBackToReiserfs)
{
	upd::WriteKeys("/etc.defaults/zepainfo.conf", {{"unique", "vondrel_ixp420_1hd"}});
	EXPECT_TRUE(PassedFromEarly());
	EXPECT_EQ(testkit::ReadFile("/etc/zepainfo.conf").value_or(""), "defaultfs=\"reiserfs\"\n");
}

// The settings file is written under its lock like every other key of it: while another
// process holds the lock, nothing is written and the update stops.
TEST_F(UpdaterEarlyLayout, DefaultFsWaitsForTheSettingsLock)
{
	testkit::WriteFile("/etc/zepainfo.conf", "hostname=\"zepa\"\n");
	testkit::MakeDirs("/tmp/lock");
	testkit::HeldLock peer("/tmp/lock/lock_zepainfo", false);
	ExpectRefusal({22, "updater:",
	               "(ErrUPDTIAnalyze_WholeSystem): can not set [defaultfs=ext3] to "
	               "/etc/zepainfo.conf"});
	EXPECT_EQ(testkit::ReadFile("/etc/zepainfo.conf").value_or(""), "hostname=\"zepa\"\n");
}

TEST_F(UpdaterEarlyLayout, LessThan2MiBOnWriteableEndsWith16)
{
	testkit::WriteFile("/etc/zepainfo.conf", "defaultfs=\"ext3\"\n");
	ASSERT_EQ(rmdir("/writeable"), 0);
	ASSERT_EQ(symlink("/mnt/small", "/writeable"), 0); // a 64 KiB file system
	ExpectRefusal({16, "", ""});
	EXPECT_FALSE(testkit::Exists(upd::kMessage));
}

TEST_F(UpdaterEarlyLayout, OnlyForTheEarlyBuildsAndTags)
{
	testkit::WriteFile("/etc/zepainfo.conf", "");
	upd::Keys installed = upd::InstalledVersion();
	installed["buildnumber"] = "262";
	upd::WriteKeys("/etc.defaults/VERSION", installed);
	EXPECT_TRUE(Passed("2.0.0.262 to version 2.1.0.800"));
	EXPECT_EQ(testkit::ReadFile("/etc/zepainfo.conf").value_or(""), "");
}

TEST(UpdaterCompareVersion, PartsCompareByValueEvenPastA32BitLong)
{
	struct Case {
		const char *a, *b;
		int expected;
	} cases[] = {
		{"2.1.0.800", "2.1.0.799", 1},
		{"2.1.3000000000", "2.1.4000000000", -1},
		{"2.2147483648", "2.2147483647", 1},
		{"1.0.rc", "1.0.beta", 1},
		{"1.0.alpha", "1.0.0", -1},
		{"", "1", -1},
		{"1.0", "1.0.0", -1},
		{"1.0", "1.0", 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
		EXPECT_EQ(UPDTCompareVersion(c.a, c.b), c.expected);
		EXPECT_EQ(UPDTCompareVersion(c.b, c.a), -c.expected);
	}
	EXPECT_EQ(UPDTCompareVersion(nullptr, "1"), 0);
}

const char kNoSpaceMessage[] =
	"extramsg=\"System volume is insufficient to extract upgrade patch, please backup all "
	"files and restore to factory default.\"\n";

// A package that claims a size past what a 64-bit number holds (strtoll caps it) must
// not pass the space check by the sum with the headroom wrapping round to a negative
// need: the analysis refuses it with 16 and its message, and the flash is never reached.
TEST(UpdaterAnalysis, SizePastTheRangeNeverFits)
{
	const char kNeed[] = " System Partition is not sufficient. (1000000 < 9223372036854775807)";
	const char *sizes[] = {
		"9223372036854775807",      // the largest: the sum wraps
		"9223372036854765568",      // the smallest whose sum wraps
		"9223372036854765567",      // the sum is exactly the largest
		"99999999999999999999999",  // past the range: capped
		"-99999999999999999999999", // past the range the other way
	};
	for (const char *size : sizes) {
		SCOPED_TRACE(size);
		upd::Keys package = upd::PackageVersion();
		package["extractsize"] = size;
		upd::LayOut(upd::InstalledVersion(), upd::InstalledInfo(), package, 2000000);
		unlink(upd::kMessage);
		ExpectRefusal({16, "updater:", kNeed});
		EXPECT_EQ(testkit::ReadFile(upd::kMessage).value_or(""), kNoSpaceMessage);
	}
	// The check itself, called with the extremes.
	struct Case {
		long long kb;
		int fits;
	} cases[] = {
		{LLONG_MAX, 0}, {LLONG_MAX - 10239, 0}, {LLONG_MAX - 10240, 0},
		{1000000 - 10240, 1}, {1000000 - 10239, 0}, {0, 1},
	};
	for (const Case &c : cases)
		EXPECT_EQ(UPDTCheckSystemSpace(c.kb), c.fits) << c.kb;
}

// What a user left at the message's path in /tmp before the update: root neither
// follows a link there (creating or overwriting the file it names) nor waits on a FIFO.
// The update still stops with 16, and the planted thing is as it was.
TEST(UpdaterAnalysis, MessageFilePlantedByAUserIsNotFollowed)
{
	upd::Keys package = upd::PackageVersion();
	package["extractsize"] = "5000000";
	upd::LayOut(upd::InstalledVersion(), upd::InstalledInfo(), package, 2000000);
	const std::string shadow = "root:$1$salt$hash:19000:0:99999:7:::\n";
	testkit::NoHang guard(60);
	for (const char *plant : {"dangling link", "link to a file", "fifo"}) {
		SCOPED_TRACE(plant);
		unlink(upd::kMessage);
		unlink("/etc/pwned");
		testkit::WriteFile("/etc/shadow", shadow, 0600);
		std::string what = plant;
		if (what == "fifo")
			ASSERT_EQ(mkfifo(upd::kMessage, 0666), 0);
		else
			ASSERT_EQ(symlink(what == "dangling link" ? "/etc/pwned" : "/etc/shadow",
			                  upd::kMessage), 0);
		ASSERT_EQ(lchown(upd::kMessage, 1000, 1000), 0);
		ExpectRefusal({16, "updater:", " System Partition is not sufficient. (1000000 < 5010240)"});
		EXPECT_FALSE(testkit::Exists("/etc/pwned"));
		EXPECT_EQ(testkit::ReadFile("/etc/shadow"), shadow);
		struct stat st;
		ASSERT_EQ(lstat(upd::kMessage, &st), 0);
		EXPECT_TRUE(what == "fifo" ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode));
		EXPECT_EQ(st.st_uid, 1000u);
		for (const std::string &name : testkit::ListDir("/tmp"))
			EXPECT_EQ(name.find("update.message."), std::string::npos) << name;
	}
}

// The message file is created through a temporary renamed into place, and the rename
// is made durable: strace shows the directory synced after it.
TEST(UpdaterAnalysis, MessageFileRenameIsSyncedToDisk)
{
#ifdef ZEPA_TARGET_EMULATOR
	GTEST_SKIP() << "strace would follow the emulator's calls, not the updater's";
#endif
	upd::Keys package = upd::PackageVersion();
	package["extractsize"] = "5000000";
	upd::LayOut(upd::InstalledVersion(), upd::InstalledInfo(), package, 2000000);
	unlink(upd::kMessage);
	// The leak check of a sanitizer build cannot run under ptrace; it runs elsewhere.
	// The build's path, which may hold a blank or a quote, goes to bash as its $0.
	std::string updater = "'";
	for (const char *c = ZEPA_UPDATER_PATH; *c; c++)
		updater += *c == '\'' ? std::string("'\\''") : std::string(1, *c);
	updater += "'";
	const std::string cmd = std::string("cd / && ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}"
	                                    "detect_leaks=0 strace -f -qq -e trace=rename,renameat,"
	                                    "renameat2,open,openat,fsync -o /tmp/trace -- bash -c "
	                                    "'exec -a ") + upd::kPackageDir + "/updater \"$0\"' " +
	                        updater;
	EXPECT_EQ(testkit::Shell(cmd), 16);
	EXPECT_EQ(testkit::ReadFile(upd::kMessage).value_or(""), kNoSpaceMessage);
	// The trace's lines without their pids.
	std::vector<std::string> calls;
	std::istringstream trace(testkit::ReadFile("/tmp/trace").value_or(""));
	for (std::string line; std::getline(trace, line);)
		calls.push_back(line.substr(std::min(line.find_first_not_of("0123456789 "), line.size())));
	auto has = [](const std::string &call, const std::string &part) {
		return call.find(part) != std::string::npos;
	};
	auto ok = [](const std::string &call) {
		return call.size() > 4 && call.compare(call.size() - 4, 4, " = 0") == 0;
	};
	size_t i = 0;
	while (i < calls.size() && !(calls[i].rfind("rename", 0) == 0 &&
	                             has(calls[i], "\"/tmp/update.message.") &&
	                             has(calls[i], "\"/tmp/update.message\"") && ok(calls[i])))
		i++;
	ASSERT_LT(i + 2, calls.size()) << "no rename of the message file";
	// Next, the directory that holds it is opened and synced.
	const std::string &opened = calls[i + 1];
	EXPECT_TRUE(opened.rfind("open", 0) == 0 && has(opened, "\"/tmp\", ") &&
	            has(opened, "O_DIRECTORY"))
	    << opened;
	const std::string fd = opened.substr(opened.rfind(" = ") + 3);
	EXPECT_TRUE(calls[i + 2].rfind("fsync(" + fd + ")", 0) == 0 && ok(calls[i + 2]))
	    << calls[i + 2];
}

} // namespace
