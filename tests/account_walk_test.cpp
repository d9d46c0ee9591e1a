// Every cursor walk of the user, group and share indexes ends when the first key sorts
// before the meta records ('!', ' ' and '"' come before '#'): a walk that passes over a
// record must step on, not read the first record again. A walk that hangs ends the test
// process through the alarm.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "molb_error.h"
#include "molb_hash.h"
#include "molb_list.h"
#include "account_fixture.h"
#include "testkit.h"
#include "user_files.h"
#include "zepa_bdb.h"
#include "zepa_group.h"
#include "zepa_group_db.h"
#include "zepa_share.h"
#include "zepa_share_db.h"
#include "zepa_user.h"
#include "zepa_user_list.h"

namespace {

using testkit::ReadFile;
using testkit::WriteFile;
namespace users = testkit::users;

constexpr unsigned kWalkSeconds = 20;

const char kGroup[] =
	"#$_@GID__INDEX@_$65538$\n"
	"users:x:100:\n"
	"staff:x:65537:nobody,Alice,bob,nobody\n";

const char kSmbConf[] =
	"[global]\n\tsecurity=user\n\tworkgroup=DOM\n"
	"[docs]\n\tpath=/volume1/docs\n\twrite list=nobody,bob,@staff,DOM\\joe,nobody\n";

void Lay(const std::string &groupHead, bool domainMember = false,
         const std::string &domainGroups = "")
{
	users::LayAccounts(domainMember, true);
	WriteFile("/etc/group", std::string(kGroup) + groupHead);
	WriteFile("/etc/group_desc", "staff:all of us\n");
	WriteFile("/usr/zepa/etc/private/domain_group", domainGroups, 0600);
	if (!domainMember)
		WriteFile("/usr/zepa/etc/smb.conf", kSmbConf);
	testkit::Shell("rm -f /tmp/.db.*");
}

struct List {
	MOLBSZLIST *p = PslMOLBSzListAlloc(512);
	~List() { MOLBSzListFree(p); }
	std::vector<std::string> Items() const
	{
		std::vector<std::string> out;
		for (int32_t i = 0; p && i < p->cItems; i++)
			out.push_back(SzMOLBSzListGet(p, i));
		return out;
	}
	bool Has(const std::string &item) const
	{
		std::vector<std::string> all = Items();
		return std::find(all.begin(), all.end(), item) != all.end();
	}
};

TEST(AccountWalk, GroupWalkPassesOverAFirstRecordItSkips)
{
	struct Case {
		const char *what;
		std::string groupHead;   // group lines added to /etc/group
		std::string domainGroups; // the imported list (domain member with SMB on)
		int32_t mask;
		std::vector<std::string> expected;
		bool backward = false;
	} cases[] = {
		{"built-in '!'", "!wheel:x:10:\n", "", 3, {"staff", "users"}},
		{"built-in blank", " lead:x:11:\n", "", 3, {"staff", "users"}},
		{"built-in quote", "\"q:x:12:\n", "", 1, {"staff", "users"}},
		{"domain group, locals asked for", "", "!DOM\\x:1\nDOM\\sales:2\n", 1, {"staff", "users"}},
		{"local, domains asked for", "!wheel:x:65539:\n", "DOM\\sales:2\n", 2, {"DOM\\sales"}},
		{"built-in last, walked backward", "~tail:x:13:\n", "", 3, {"users", "staff"}, true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		Lay(c.groupHead, !c.domainGroups.empty(), c.domainGroups);
		ZEPAGROUPDB *db = ZEPAGroupDBOpen();
		ASSERT_NE(nullptr, db) << std::hex << MOLBErrorGet();
		std::vector<std::string> names;
		ZEPAGROUP *g = nullptr;
		{
			testkit::NoHang guard(kWalkSeconds);
			ASSERT_EQ(0, ZEPABDbCursorSetType(db->pGRPName,
			                                  c.backward ? BDB_CURSOR_LAST : BDB_CURSOR_FIRST));
			while (ZEPAGroupDBGetByCursor(db, &g, c.mask, 0) == 0) {
				names.push_back(g->szName);
				ZEPABDbCursorSetType(db->pGRPName, c.backward ? BDB_CURSOR_PREV : BDB_CURSOR_NEXT);
			}
		}
		EXPECT_EQ(MOLB_ERR_DB_END, MOLBErrorGet());
		ZEPAGroupFree(g);
		ZEPAGroupDBClose(db);
		EXPECT_EQ(c.expected, names);
	}
}

// The rename of a user walks the group index to carry the new name into member lists.
TEST(AccountWalk, UserRenameWithABuiltInGroupFirstInTheIndex)
{
	Lay("!wheel:x:10:Alice\n");
	ZEPAUSER *u = nullptr;
	ASSERT_EQ(0, ZEPAUserGet("Alice", &u)) << std::hex << MOLBErrorGet();
	std::string name = "alicia";
	u->szName = name.data();
	{
		testkit::NoHang guard(kWalkSeconds);
		EXPECT_EQ(0, ZEPAUserSet(const_cast<char *>("Alice"), u)) << std::hex << MOLBErrorGet();
	}
	ZEPAUserFree(u);
	std::string group = ReadFile("/etc/group").value_or("");
	EXPECT_NE(std::string::npos, group.find("staff:x:65537:nobody,alicia,bob,nobody\n")) << group;
	EXPECT_NE(std::string::npos, group.find("!wheel:x:10:")) << group;
}

// The user walks: the enumerations, and the dump, which walks the uid index.
TEST(AccountWalk, UserWalksWithANameFirstInTheIndex)
{
	Lay("");
	WriteFile("/etc/passwd", std::string(users::kPasswd) +
	                             "!bang:x:1050:100::/var/services/homes/!bang:/bin/sh\n"
	                             " lead:x:1051:100::/var/services/homes/lead:/bin/sh\n");
	WriteFile("/etc/shadow", std::string(users::kShadow) +
	                             "\n!bang:*:19000:0:99999:7:::\n lead:*:19000:0:99999:7:::\n",
	          0600);
	testkit::NoHang guard(kWalkSeconds);
	List local;
	ASSERT_GE(ZEPAUserEnum(&local.p, USER_ENUM_LOCAL), 0) << std::hex << MOLBErrorGet();
	EXPECT_TRUE(local.Has("!bang"));
	EXPECT_TRUE(local.Has(" lead"));
	EXPECT_TRUE(local.Has("bob"));
	ZEPALOCALUSERINFO *info = nullptr;
	EXPECT_GE(ZEPALocalUserInfoEnum(&info), 0) << std::hex << MOLBErrorGet();
	ZEPALocalUserInfoFree(&info);
	ASSERT_NO_FATAL_FAILURE(testkit::accounts::SetAgain("bob", &ZEPAUSER::szGecos, "Robert"));
	std::string passwd = ReadFile("/etc/passwd").value_or("");
	EXPECT_NE(std::string::npos,
	          passwd.find("\n!bang:x:1050:100::/var/services/homes/!bang:/bin/sh\n"))
		<< passwd;
	EXPECT_NE(std::string::npos, passwd.find(":Robert:")) << passwd;
}

// The share walks: the enumerations, the user and group renames carried into the
// lists, the domain users named in shares, and the dump.
TEST(AccountWalk, ShareWalksWithAShareFirstInTheIndex)
{
	Lay("");
	{
		ZEPASHAREDB *db = ZEPAShareDBOpen();
		ASSERT_NE(nullptr, db) << std::hex << MOLBErrorGet();
		// no share name sorts before '#': the record is planted under such a key
		ZEPASHARE s{};
		std::string name = "bang", path = "/volume1/bang", write = "bob,@staff";
		s.szName = name.data();
		s.szComment = const_cast<char *>("");
		s.szPath = path.data();
		s.szInvalidUsers = const_cast<char *>("");
		s.szWriteList = write.data();
		s.szReadList = const_cast<char *>("");
		s.fType = SHARE_FTYPE_NO_GUEST;
		s.browseable = 1;
		ASSERT_EQ(0, ZEPAShareDBSet(db, nullptr, &s)) << std::hex << MOLBErrorGet();
		// a share change ends with its dump; one left undumped is rolled back at close
		ASSERT_EQ(0, ZEPAShareDBDump(db)) << std::hex << MOLBErrorGet();
		void *value = nullptr;
		int cbValue = 0;
		ASSERT_EQ(0, ZEPABDbGet(db->pDb, "BANG", 5, &value, &cbValue));
		ASSERT_EQ(0, ZEPABDbSet(db->pDb, "!BANG", 6, value, cbValue));
		ASSERT_EQ(0, ZEPABDbDelete(db->pDb, "BANG", 5));
		ZEPABDbFree(value);
		ZEPAShareDBClose(db);
	}
	testkit::NoHang guard(kWalkSeconds);
	List shares;
	ASSERT_GE(ZEPAShareEnum(&shares.p, SHARE_ENUM_INTERNAL), 0) << std::hex << MOLBErrorGet();
	EXPECT_EQ((std::vector<std::string>{"bang", "docs"}), shares.Items());
	List used;
	EXPECT_GE(ZEPAUserEnum(&used.p, USER_ENUM_DOMAIN_USED), 0) << std::hex << MOLBErrorGet();

	MOLBSZHASH *map = MOLBSzHashAlloc(512);
	ASSERT_NE(nullptr, map);
	MOLBSzHashSetValue(&map, "BOB", "robert");
	EXPECT_EQ(0, ZEPAUserModifySmbConf(map)) << std::hex << MOLBErrorGet();
	MOLBSzHashFree(map);

	ZEPAGROUP *g = nullptr;
	ASSERT_EQ(0, ZEPAGroupGet("staff", &g)) << std::hex << MOLBErrorGet();
	std::string renamed = "crew";
	g->szName = renamed.data();
	EXPECT_EQ(0, ZEPAGroupSet("staff", g)) << std::hex << MOLBErrorGet();
	ZEPAGroupFree(g);

	// the planted record is not under its own name's key, so only docs is judged
	std::string conf = ReadFile("/usr/zepa/etc/smb.conf").value_or("");
	EXPECT_NE(std::string::npos, conf.find("write list=nobody,robert,@crew,nobody\n")) << conf;
}

} // namespace
