// The backup-set migrations of the update: saved configuration backups moved into each
// set's "@app" folder, whatever the set and host names hold.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testkit.h"
#include "updater.h"
#include "updater_run.h"

namespace {

namespace upd = testkit::updater;

constexpr char kNetBackup[] = "/var/services/NetBackup";

std::string Read(const std::string &path)
{
	return testkit::ReadFile(path).value_or("<missing>");
}

mode_t Mode(const std::string &path)
{
	struct stat st;
	return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Folders named by users' backup sets and hosts: no shell sees the names, and a folder
// or an "@app" that is a link is never followed.
TEST(UpdaterBackupMigration, ConfigBackupsMoveIntoTheirAppFolder)
{
	testkit::Syslog log;
	const std::string set = kNetBackup;
	struct Laid {
		std::string name;
		bool backup;
	} sets[] = {
		{"office", true},
		{"host $(touch pwned); 'x' \"y\" `z`", true},
		{"nas-2 with\nline", true},
		{"empty", false},
	};
	for (const auto &s : sets) {
		testkit::MakeDirs(set + "/" + s.name);
		if (s.backup)
			testkit::WriteFile(set + "/" + s.name + "/configbackup.cfz", "cfz of " + s.name);
	}
	// An "@app" that exists keeps its mode and its other files; an older copy is replaced.
	testkit::MakeDirs(set + "/kept/@app");
	chmod((set + "/kept/@app").c_str(), 0750);
	testkit::WriteFile(set + "/kept/@app/other", "other");
	testkit::WriteFile(set + "/kept/@app/configbackup.cfz", "older");
	testkit::WriteFile(set + "/kept/configbackup.cfz", "cfz of kept");
	// Links planted where the folders are looked for.
	testkit::MakeDirs("/tmp/outside");
	testkit::WriteFile("/tmp/outside/configbackup.cfz", "outside");
	ASSERT_EQ(symlink("/tmp/outside", (set + "/linked").c_str()), 0);
	testkit::MakeDirs(set + "/linkapp");
	testkit::WriteFile(set + "/linkapp/configbackup.cfz", "cfz of linkapp");
	ASSERT_EQ(symlink("/tmp/outside", (set + "/linkapp/@app").c_str()), 0);
	// A folder root cannot write to, and a plain file among the folders.
	testkit::MakeDirs(set + "/locked");
	testkit::WriteFile(set + "/locked/configbackup.cfz", "cfz of locked");
	chmod((set + "/locked").c_str(), 0555);
	testkit::WriteFile(set + "/note.txt", "a file");

	MoveNetBackupConfig();

	for (const auto &s : sets) {
		SCOPED_TRACE(s.name);
		const std::string dir = set + "/" + s.name;
		EXPECT_FALSE(testkit::Exists(dir + "/configbackup.cfz"));
		if (s.backup) {
			EXPECT_EQ(Read(dir + "/@app/configbackup.cfz"), "cfz of " + s.name);
			EXPECT_EQ(Mode(dir + "/@app"), 0777u);
		} else {
			EXPECT_FALSE(testkit::Exists(dir + "/@app"));
		}
	}
	EXPECT_FALSE(testkit::Exists("/pwned"));
	EXPECT_EQ(testkit::ListDir(set + "/kept"), std::vector<std::string>{"@app"});
	EXPECT_EQ(testkit::ListDir(set + "/kept/@app"),
	          (std::vector<std::string>{"configbackup.cfz", "other"}));
	EXPECT_EQ(Read(set + "/kept/@app/configbackup.cfz"), "cfz of kept");
	EXPECT_EQ(Mode(set + "/kept/@app"), 0750u);

	EXPECT_EQ(testkit::ListDir("/tmp/outside"), std::vector<std::string>{"configbackup.cfz"});
	EXPECT_EQ(Read(set + "/linkapp/configbackup.cfz"), "cfz of linkapp");
	EXPECT_EQ(upd::CountLogged(log, "updater:",
	                           " Failed to open [" + set + "/linkapp/@app], errno=[20/" +
	                               strerror(ENOTDIR) + "]"),
	          1);
	EXPECT_EQ(Read(set + "/locked/configbackup.cfz"), "cfz of locked");
	EXPECT_EQ(upd::CountLogged(log, "updater:",
	                           " Failed to mkdir!! szPath=[" + set + "/locked/@app], errno=[13/" +
	                               strerror(EACCES) + "]"),
	          1);
	EXPECT_EQ(Read(set + "/note.txt"), "a file");
}

// Without the folder of network backups there is nothing to move.
TEST(UpdaterBackupMigration, NoNetBackupFolderIsNothingToMove)
{
	testkit::Syslog log;
	MoveNetBackupConfig();
	EXPECT_EQ(log.Messages(), std::vector<std::string>{});
}

} // namespace
