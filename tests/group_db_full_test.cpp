// The group indexes on a /tmp that fills up: a first build leaves no index, a rebuild
// leaves the live set whole, old or new.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "molb_error.h"
#include "testkit.h"
#include "user_files.h"
#include "zepa_bdb.h"
#include "zepa_group.h"
#include "zepa_group_db.h"
#include "zepa_user.h"

namespace {

namespace users = testkit::users;

const char kGroup[] =
	"#$_@GID__INDEX@_$65540$\n"
	"users:x:100:bob\n"
	"staff:x:65537:nobody,Alice,bob,nobody\n"
	"TwinA:x:65540:nobody,Alice,nobody\n"
	"twinB:x:65540:nobody,carol,nobody\n";

using testkit::TmpFiller;

bool AnyIndexFile(const std::string &base)
{
	for (const char *suffix : {".name.0844", ".id.0844", ".desc.0844"})
		if (testkit::Exists(base + suffix))
			return true;
	return false;
}

bool Has(ZEPAGROUPDB *db, const char *key)
{
	return ZEPAGroupDBCheckExists(db, key, (int32_t)strlen(key), nullptr, 0) == 1;
}

void Lay()
{
	users::LayAccounts(false, true);
	testkit::MakeDirs("/tmp/lock");
	testkit::WriteFile("/etc/group", kGroup);
	testkit::WriteFile("/etc/group_desc", "staff:all of us\n");
	users::SetMtime("/etc/group", 1700000000);
	// the user index is made first, so that only the group build meets the full /tmp
	ZEPAUSER *u = nullptr;
	ASSERT_EQ(0, ZEPAUserGet("bob", &u));
	ZEPAUserFree(u);
}

TEST(GroupDbFull, FirstBuildOnAFullTmpLeavesNothing)
{
	Lay();
	for (off_t room : {0, 4096, 16384, 32768}) {
		SCOPED_TRACE(room);
		TmpFiller filler(room);
		ZEPAGROUPDB *db = nullptr;
		const int rc = ZEPAGroupDBOpenFile(&db, "/tmp/.db.group");
		if (room == 0) {
			EXPECT_EQ(-1, rc);
		}
		if (rc == -1) {
			EXPECT_EQ(nullptr, db);
			EXPECT_FALSE(AnyIndexFile("/tmp/.db.group"));
			continue;
		}
		// a build that got through holds every group
		ASSERT_EQ(1, rc);
		EXPECT_TRUE(Has(db, "TWINA"));
		EXPECT_TRUE(Has(db, "TWINB"));
		ZEPAGroupDBClose(db);
		testkit::Shell("rm -f /tmp/.db.group.*");
	}
	EXPECT_EQ(kGroup, testkit::ReadFile("/etc/group").value());
}

TEST(GroupDbFull, RebuildOnAFullTmpKeepsTheLiveSet)
{
	Lay();
	ZEPAGROUPDB *db = ZEPAGroupDBOpen();
	ASSERT_NE(nullptr, db);
	ZEPAGroupDBClose(db);
	testkit::WriteFile("/etc/group", std::string(kGroup) + "late:x:65541:nobody,bob,nobody\n");
	users::SetMtime("/etc/group", 1700000100);
	for (off_t room : {0, 4096, 16384, 32768}) {
		SCOPED_TRACE(room);
		TmpFiller filler(room);
		const int rc = ZEPAGroupDBRebuild();
		if (room == 0) {
			EXPECT_EQ(-1, rc);
		}
		EXPECT_FALSE(AnyIndexFile("/tmp/.db.group.tmp"));
		db = nullptr;
		ASSERT_EQ(0, ZEPAGroupDBOpenFile(&db, "/tmp/.db.group"));
		EXPECT_TRUE(Has(db, "STAFF"));
		// the live set is the old one, or the whole new one
		EXPECT_EQ(rc == 0, Has(db, "LATE"));
		ZEPAGroupDBClose(db);
		if (rc == 0)
			break;
	}
	ZEPAGROUP *g = nullptr;
	ASSERT_EQ(0, ZEPAGroupGet("late", &g));
	EXPECT_EQ(65541, g->gid);
	ZEPAGroupFree(g);
}

} // namespace
