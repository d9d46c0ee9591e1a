// The share index on a /tmp that fills up (this test's sandbox gives /tmp 4 MiB).
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "molb_error.h"
#include "testkit.h"
#include "user_files.h"
#include "zepa_share_db.h"
#include "zepa_user_db.h"

namespace {

namespace users = testkit::users;

using testkit::TmpFiller;

// Enough shares that their index needs more than one page.
std::string SmbConf(int shares)
{
	std::string text = "[global]\n\tsecurity = user\n";
	for (int i = 0; i < shares; i++)
		text += "[share" + std::to_string(i) + "]\n\tpath=/volume1/s" + std::to_string(i) +
		        "\n\tcomment=" + std::string(200, 'c') + "\n\twrite list=Alice,bob\n";
	return text;
}

std::vector<std::string> Walk(ZEPASHAREDB *db)
{
	std::vector<std::string> names;
	ZEPASHARE *r = nullptr;
	ZEPABDbCursorSetType(db->pDb, BDB_CURSOR_FIRST);
	while (ZEPAShareDBCursorGet(db, &r) == 0) {
		names.push_back(r->szName);
		ZEPABDbCursorSetType(db->pDb, BDB_CURSOR_NEXT);
	}
	ZEPAShareFree(r);
	return names;
}

void LayBox(const std::string &smbConf)
{
	users::LayAccounts(false, true);
	testkit::WriteFile("/etc/group", "users:x:100:\n");
	testkit::WriteFile("/etc/group_desc", "");
	testkit::WriteFile(ZEPA_SMB_CONF_PATH, smbConf);
	users::SetMtime(ZEPA_SMB_CONF_PATH, 1500000000);
	// the user and group indexes are there before /tmp fills
	ZEPAUserDBClose(ZEPAUserDBOpen());
}

TEST(ShareFull, FirstBuildOnAFullTmpLeavesNothing)
{
	LayBox(SmbConf(60));
	for (off_t room : {0, 4096, 16384, 65536}) {
		SCOPED_TRACE(room);
		unlink(ZEPA_SHARE_DB_PATH);
		TmpFiller filler(room);
		ZEPASHAREDB *db = nullptr;
		const int rc = ZEPAShareDBOpenFile(&db, ZEPA_SHARE_DB_PATH);
		if (room == 0) {
			EXPECT_EQ(rc, -1);
		}
		if (rc == -1) {
			EXPECT_EQ(db, nullptr);
			EXPECT_FALSE(testkit::Exists(ZEPA_SHARE_DB_PATH));
			continue;
		}
		// a build that got through holds every share
		ASSERT_EQ(rc, 1);
		EXPECT_EQ(Walk(db).size(), 60u);
		ZEPAShareDBClose(db);
	}
}

TEST(ShareFull, RebuildOnAFullTmpKeepsTheLiveIndex)
{
	LayBox(SmbConf(30));
	ZEPAShareDBClose(ZEPAShareDBOpen());
	testkit::WriteFile(ZEPA_SMB_CONF_PATH, SmbConf(60));
	users::SetMtime(ZEPA_SMB_CONF_PATH, 1600000000);
	for (off_t room : {0, 4096, 16384}) {
		SCOPED_TRACE(room);
		TmpFiller filler(room);
		ZEPASHAREDB *db = nullptr;
		ASSERT_EQ(ZEPAShareDBOpenFile(&db, ZEPA_SHARE_DB_PATH), 0);
		const int rc = ZEPAShareDBCheckAndRebuild(&db);
		ASSERT_NE(db, nullptr);
		if (room == 0) {
			EXPECT_EQ(rc, -1);
		}
		EXPECT_FALSE(testkit::Exists(ZEPA_SHARE_DB_TMP_PATH));
		// the live index is the old one, or the whole new one
		EXPECT_EQ(Walk(db).size(), rc == 1 ? 60u : 30u);
		ZEPAShareDBClose(db);
	}
}

TEST(ShareFull, DumpOnAFullTmpLeavesAWholeFile)
{
	LayBox(SmbConf(40));
	ZEPASHAREDB *db = ZEPAShareDBOpen();
	ASSERT_NE(db, nullptr);
	int rc;
	{
		TmpFiller filler(0);
		rc = ZEPAShareDBDump(db);
	}
	ZEPAShareDBClose(db);
	// smb.conf is whole, and an index not stamped with it is built again from it
	db = ZEPAShareDBOpen();
	ASSERT_NE(db, nullptr);
	EXPECT_EQ(Walk(db).size(), 40u) << rc;
	EXPECT_EQ(ZEPAShareDBCheckAndRebuild(&db), 0);
	ZEPAShareDBClose(db);
}

} // namespace
