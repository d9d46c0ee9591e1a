// The index files on a /tmp that fills up (this test's sandbox gives /tmp 4 MiB).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "molb_error.h"
#include "testkit.h"
#include "user_db_probe.h"
#include "user_files.h"
#include "zepa_user.h"
#include "zepa_user_db.h"

namespace {

namespace users = testkit::users;

using testkit::TmpFiller;

// True when none of the index files under the temporary base /tmp/.db.user.tmp exists.
bool NoTemporaries()
{
	return !users::IndexFilesExist("/tmp/.db.user.tmp");
}

TEST(UserDbFull, FirstBuildOnAFullTmpLeavesNothing)
{
	users::LayAccounts();
	testkit::MakeDirs("/tmp/lock");
	// room is the free space TmpFiller leaves on /tmp for one iteration; with no room the build
	// must fail.
	for (off_t room : {0, 4096, 16384, 32768}) {
		SCOPED_TRACE(room);
		TmpFiller filler(room);
		ZEPAUSERDB *db = nullptr;
		const int rc = ZEPAUserDBOpenFile(&db, "/tmp/.db.user");
		if (room == 0) {
			EXPECT_EQ(rc, -1);
		}
		// A failed build leaves no handle and no index file under the live base.
		if (rc == -1) {
			EXPECT_EQ(db, nullptr);
			EXPECT_FALSE(users::IndexFilesExist("/tmp/.db.user"));
			continue;
		}
		// a build that got through holds every user
		ASSERT_EQ(rc, 1);
		EXPECT_TRUE(users::Record(db->pPWDName, "NOBODY"));
		EXPECT_TRUE(users::Record(db->pPWDSMB, "BOB"));
		ZEPAUserDBClose(db);
		// Removes the built set so the next room size builds again from nothing.
		testkit::Shell("rm -f /tmp/.db.user.*");
	}
	ZEPAUSER *u = nullptr;
	ASSERT_EQ(ZEPAUserGet("carol", &u), 0);
	ZEPAUserFree(u);
}

TEST(UserDbFull, RebuildOnAFullTmpKeepsTheLiveSet)
{
	users::LayAccounts();
	testkit::MakeDirs("/tmp/lock");
	ZEPAUSER *u = nullptr;
	ASSERT_EQ(ZEPAUserGet("bob", &u), 0);
	ZEPAUserFree(u);
	testkit::WriteFile("/etc/passwd", std::string(users::kPasswd) + "eve:x:1040:100::/:/bin/sh\n");
	testkit::WriteFile("/etc/shadow", std::string(users::kShadow) + "\neve:*:1:0:99999:7:::\n");
	users::SetMtime("/etc/passwd", 1600000000);
	for (off_t room : {0, 4096, 16384, 32768}) {
		SCOPED_TRACE(room);
		TmpFiller filler(room);
		const int rc = ZEPAUserDBRebuild();
		if (room == 0) {
			EXPECT_EQ(rc, -1);
		}
		// Success or failure, the rebuild leaves no temporary index file.
		EXPECT_TRUE(NoTemporaries());
		ZEPAUSERDB *db = nullptr;
		// The reopen returns 0: the existing live set is used, not built anew.
		ASSERT_EQ(ZEPAUserDBOpenFile(&db, "/tmp/.db.user"), 0);
		EXPECT_TRUE(users::Record(db->pPWDName, "BOB"));
		// the live set is the old one, or the whole new one
		EXPECT_EQ(users::Record(db->pPWDName, "EVE").has_value(), rc == 0);
		ZEPAUserDBClose(db);
		// Once a rebuild succeeds, larger rooms would only repeat it.
		if (rc == 0)
			break;
	}
	ASSERT_EQ(ZEPAUserGet("eve", &u), 0);
	ZEPAUserFree(u);
}

} // namespace
