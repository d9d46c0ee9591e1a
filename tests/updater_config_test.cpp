// The configuration phase of a whole update on the emulated appliance: the files every
// update removes, the crontab clean-up, the settings the old build's flags migrate, the
// database start, and a failed migration rolled back with code 17.
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "appliance.h"
#include "testkit.h"
#include "updater_run.h"

namespace {

namespace ap = testkit::appliance;
namespace upd = testkit::updater;

class UpdaterConfig : public testing::Test {
protected:
	testkit::Syslog log_;

	void SetUp() override
	{
		upd::LayStandardFlash();
		ap::Set("kernel", "mtd_buffer free\n");
		testkit::MakeDirs("/initrd"); // the flags are chosen on a system with its initrd
		testkit::MakeDirs("/usr/zepa/etc/rc.d");
		testkit::WriteFile("/etc/zepainfo.conf", "");
		FromBuild(827); // selects none of the migrations below
	}

	static void FromBuild(int build) { upd::LayOutFromBuild(build); }

	static int Run()
	{
		unlink(upd::kProgress);
		return upd::RunPackage().status;
	}

	int Logged(const std::string &head, const std::string &tail)
	{
		return upd::CountLogged(log_, head, tail);
	}

	// Copies of the crontab left in /etc.
	static std::string Leftovers()
	{
		std::string out;
		for (const auto &name : testkit::ListDir("/etc"))
			if (name.rfind("crontab.", 0) == 0)
				out += name + " ";
		return out;
	}

	static std::string Read(const std::string &path)
	{
		return testkit::ReadFile(path).value_or("<missing>");
	}
};

const char kCrontab[] = "0 3 * * * root /usr/bin/vacuumdb -a\n"
                        "5 * * * * root /bin/rm -f /var/log/*.html\n"
                        "5 * * * * root /bin/rm -f /var/log/x.html\n"
                        "0 1 * * * root /usr/zepa/bin/backup\n";

TEST_F(UpdaterConfig, EveryUpdateRemovesObsoleteFilesAndCleansTheCrontab)
{
	testkit::WriteFile("/usr/zepa/etc/manutil.conf", "x");
	testkit::WriteFile("/usr/zepa/etc/php.ini", "x");
	testkit::WriteFile("/usr/zepa/etc/papd.conf", "kept: build 827 needs no removal");
	testkit::WriteFile("/etc/crontab", kCrontab, 0640);
	EXPECT_EQ(Run(), 0);
	EXPECT_FALSE(testkit::Exists("/usr/zepa/etc/manutil.conf"));
	EXPECT_FALSE(testkit::Exists("/usr/zepa/etc/php.ini"));
	EXPECT_TRUE(testkit::Exists("/usr/zepa/etc/papd.conf"));
	EXPECT_EQ(Read("/etc/crontab"), "5 * * * * root /bin/rm -f /var/log/x.html\n"
	                                "0 1 * * * root /usr/zepa/bin/backup\n");
	struct stat st;
	ASSERT_EQ(stat("/etc/crontab", &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0640u);
	EXPECT_EQ(Leftovers(), "");

	// Missing files are already removed; a crontab of removed lines only becomes empty.
	testkit::WriteFile("/etc/crontab", "0 3 * * * root vacuumdb\n");
	EXPECT_EQ(Run(), 0);
	EXPECT_EQ(Read("/etc/crontab"), "");
}

// Copies that an update killed during the clean-up left beside the crontab go before the
// next one is made; a copy that a live process holds, and a user's file that only looks
// like one, stay.
TEST_F(UpdaterConfig, CrontabCopiesOfAKilledUpdateAreCleared)
{
	testkit::WriteFile("/etc/crontab", kCrontab, 0640);
	testkit::WriteFile("/etc/crontab.Ab12Cd", "0 3 * * * root vacuumdb\n", 0600);
	testkit::WriteFile("/etc/crontab.x9Y8z7", kCrontab, 0640);
	testkit::WriteFile("/etc/crontab.live00", "", 0600);
	testkit::HeldLock live("/etc/crontab.live00", true);
	testkit::WriteFile("/etc/crontab.user00", "a user's\n", 0600);
	ASSERT_EQ(chown("/etc/crontab.user00", 1000, 1000), 0);
	EXPECT_EQ(Run(), 0);
	EXPECT_EQ(Read("/etc/crontab"), "5 * * * * root /bin/rm -f /var/log/x.html\n"
	                                "0 1 * * * root /usr/zepa/bin/backup\n");
	EXPECT_EQ(Leftovers(), "crontab.live00 crontab.user00 ");
}

// What is planted at names shaped like the clean-up's copies is neither followed, opened
// nor removed: a link out of /etc, a FIFO and a second link of another file stay as
// they were.
TEST_F(UpdaterConfig, CrontabCleanUpBesidePlantedThings)
{
	testkit::WriteFile("/etc/crontab", kCrontab, 0640);
	testkit::WriteFile("/tmp/victim", "victim\n", 0644);
	ASSERT_EQ(symlink("/tmp/victim", "/etc/crontab.Sy1mLk"), 0);
	ASSERT_EQ(mkfifo("/etc/crontab.F1foAb", 0600), 0);
	testkit::WriteFile("/etc/cronkeep", "kept\n", 0600);
	ASSERT_EQ(link("/etc/cronkeep", "/etc/crontab.Hl1nkA"), 0);
	struct stat fifo, linked;
	ASSERT_EQ(lstat("/etc/crontab.F1foAb", &fifo), 0);
	ASSERT_EQ(lstat("/etc/crontab.Hl1nkA", &linked), 0);
	EXPECT_EQ(Run(), 0);
	EXPECT_EQ(Read("/etc/crontab"), "5 * * * * root /bin/rm -f /var/log/x.html\n"
	                                "0 1 * * * root /usr/zepa/bin/backup\n");
	EXPECT_EQ(Read("/tmp/victim"), "victim\n");
	char target[64] = {};
	EXPECT_GT(readlink("/etc/crontab.Sy1mLk", target, sizeof target - 1), 0);
	EXPECT_STREQ(target, "/tmp/victim");
	struct stat st;
	ASSERT_EQ(lstat("/etc/crontab.F1foAb", &st), 0);
	EXPECT_TRUE(S_ISFIFO(st.st_mode));
	EXPECT_EQ(st.st_ino, fifo.st_ino);
	ASSERT_EQ(lstat("/etc/crontab.Hl1nkA", &st), 0);
	EXPECT_EQ(st.st_ino, linked.st_ino);
	EXPECT_EQ(Read("/etc/crontab.Hl1nkA"), "kept\n");
	EXPECT_EQ(Leftovers(), "crontab.F1foAb crontab.Hl1nkA crontab.Sy1mLk ");
}

// A crontab that grep cannot read is left as it is, not replaced by an empty copy.
TEST_F(UpdaterConfig, UnreadableCrontabIsKept)
{
	testkit::WriteFile("/etc/crontab", kCrontab, 0);
	EXPECT_EQ(Run(), 0);
	ASSERT_EQ(chmod("/etc/crontab", 0600), 0);
	EXPECT_EQ(Read("/etc/crontab"), kCrontab);
	EXPECT_EQ(Logged("updater(", ") Failed to remove vacuumdb from crontab."), 1);
	EXPECT_EQ(Logged("updater(", ") Failed to remove \"rm -f /var/log/\\*.html\" from crontab."), 1);
	EXPECT_EQ(Leftovers(), "");
}

TEST_F(UpdaterConfig, FlagsOfTheOldBuildMigrateSettings)
{
	struct Case {
		int build;
		std::string before, after;
	} cases[] = {
		// "MTUValue" moves to "eth0_mtu" before build 548.
		{547, "ftplowport=\"1\"\nMTUValue=\"4074\"\n", "ftplowport=\"1\"\neth0_mtu=\"4074\"\n"},
		{548, "ftplowport=\"1\"\nMTUValue=\"4074\"\n", "ftplowport=\"1\"\nMTUValue=\"4074\"\n"},
		// Japanese settings return to the defaults up to build 826 on a device without
		// the Japanese region mark.
		{826, "language=\"jpn\"\nmaillang=\"JPN\"\ncodepage=\"enu\"\n",
		 "language=\"def\"\nmaillang=\"enu\"\ncodepage=\"enu\"\n"},
		{827, "language=\"jpn\"\n", "language=\"jpn\"\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.build);
		FromBuild(c.build);
		testkit::WriteFile("/etc/zepainfo.conf", c.before);
		EXPECT_EQ(Run(), 0);
		// Without the keys that the code-page repair of builds before 808 adds.
		std::string text = Read("/etc/zepainfo.conf"), after;
		for (size_t start = 0, end; start < text.size(); start = end + 1) {
			end = text.find('\n', start);
			std::string line = text.substr(start, end - start + 1);
			if (c.build >= 808 || line.rfind("codepage", 0) != 0)
				after += line;
		}
		EXPECT_EQ(after, c.after);
	}
}

// The database is started for the photo migrations of old builds; a start script that
// cannot be run at all is reported like one that failed to start.
TEST_F(UpdaterConfig, DatabaseStartScript)
{
	FromBuild(537);
	testkit::WriteFile("/etc/zepainfo.conf", "ftplowport=\"1\"\n");
	EXPECT_EQ(Run(), 0);
	EXPECT_EQ(Logged("main: ", ": failed to start postgre database."), 1);

	log_.Clear();
	testkit::WriteFile("/usr/zepa/etc/rc.d/S20pgsql.sh", "#!/bin/sh\necho \"$1\" > /tmp/pgsql\n",
	                   0755);
	EXPECT_EQ(Run(), 0);
	EXPECT_EQ(Read("/tmp/pgsql"), "start\n");
	EXPECT_EQ(Logged("main: ", ": failed to start postgre database."), 0);

	// Build 621 and later need no database.
	unlink("/tmp/pgsql");
	FromBuild(621);
	EXPECT_EQ(Run(), 0);
	EXPECT_FALSE(testkit::Exists("/tmp/pgsql"));
}

// An entry-line device of an early build: the old storage layout's settings and logs are
// saved on the volume (whose name a shell would misread), obsolete files go, and the
// jumbo-frame MTU shrinks before it moves to eth0. Its uptime is never checked.
TEST_F(UpdaterConfig, OldStorageLayoutOnTheEntryLine)
{
	upd::LayTovlinFlash();
	testkit::WriteFile("/proc/sys/kernel/zepa_hw_version", "2.0-q\n");
	const char kTag[] = "vondrel_ixp420_1hd";
	upd::Keys installed = upd::InstalledVersion(), package = upd::PackageVersion();
	installed["buildnumber"] = "250";
	package["unique"] = kTag;
	upd::LayOut(installed, {{"unique", kTag}}, package);
	testkit::WriteFile("/etc/zepainfo.conf",
	                   "defaultfs=\"ext3\"\nMTUValue=\"9000\"\nftplowport=\"1\"\n");
	for (const char *path : {"/etc/rc", "/etc/fstab", "/etc/profile",
	                         "/usr/zepa/etc/rc.d/S78JumboFrame.sh"})
		testkit::WriteFile(path, "old");
	testkit::MakeDirs("/writeable/configs");
	testkit::MakeDirs("/writeable/logs");
	testkit::WriteFile("/writeable/configs/a.conf", "settings");
	testkit::WriteFile("/writeable/logs/b.log", "log");
	const std::string volume = "/volume1/vol's $(touch x)";
	testkit::MakeDirs(volume);

	EXPECT_EQ(upd::RunPackage({"-v", volume}).status, 0);
	EXPECT_TRUE(upd::LoggedExactly(log_, "This is tovlin, gszDevMtdPartition=[/dev/mtd5]"));
	EXPECT_EQ(Read(volume + "/s@vedconfig/a.conf"), "settings");
	EXPECT_EQ(Read(volume + "/s@vedconfig/b.log"), "log");
	for (const char *path : {"/etc/rc", "/etc/fstab", "/etc/profile",
	                         "/usr/zepa/etc/rc.d/S78JumboFrame.sh"})
		EXPECT_FALSE(testkit::Exists(path)) << path;
	std::string info = Read("/etc/zepainfo.conf");
	EXPECT_NE(info.find("eth0_mtu=\"8000\"\n"), std::string::npos) << info;
	EXPECT_EQ(info.find("MTUValue"), std::string::npos) << info;
	EXPECT_FALSE(testkit::Exists(std::string(upd::kPackageDir) + "/x")); // the shell's directory
}

// A migration that counts fails: the flash written before is rolled back, code 17.
TEST_F(UpdaterConfig, FailedMigrationRollsTheFlashBack)
{
	const std::string oldFlash = ap::Flash();
	testkit::WriteFile(std::string(upd::kPackageDir) + "/zImage", std::string(0x300, 'Z'));
	testkit::MakeDirs("/usr/zepa/etc/manutil.conf/busy"); // cannot be unlinked
	EXPECT_EQ(Run(), 17);
	EXPECT_EQ(testkit::ReadFile(upd::kProgress).value_or(""), "C:-17:      ");
	EXPECT_EQ(Logged("updater:",
	                 "(UPDTUpdateConfig) Failed to update [/usr/zepa/etc/manutil.conf], "
	                 "errno=(21)[Is a directory]"),
	          1);
	std::string flash = ap::Flash();
	const uint32_t zImage = upd::StandardBase(1);
	EXPECT_EQ(flash.substr(zImage, 0x10000), oldFlash.substr(zImage, 0x10000));
	EXPECT_FALSE(testkit::Exists(std::string(upd::kPackageDir) + "/b@ckup"));
	EXPECT_FALSE(testkit::Exists("/.NormalShutdown"));
	EXPECT_NE(Read(upd::kLog).find("\tFailed to accomplish the update! (errno = 17)\n"),
	          std::string::npos);
}

} // namespace
