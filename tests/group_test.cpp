// The locked group operations: create, modify and rename through the indexes and the
// dump, renames carried into the shares' lists, member lists, the mail group.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "molb_error.h"
#include "molb_list.h"
#include "testkit.h"
#include "user_files.h"
#include "zepa_group.h"
#include "zepa_group_db.h"

namespace {

using testkit::users::SetMtime;

// The first line is an index comment holding a gid. Other lines pad members with "nobody". The
// dump expected after a create shows that padding kept only on the line just written.
const char kGroup[] =
	"#$_@GID__INDEX@_$65540$\n"
	"users:x:100:\n"
	"smmsp:x:25:admin,bob\n"
	"staff:x:65537:nobody,Alice,bob,nobody\n"
	"Sales:x:65538:nobody,carol,nobody\n"
	"SalesTeam:x:65539:nobody,nobody\n";
// Descriptions exist only for staff and Sales, one "name:text" per line.
const char kDesc[] = "staff:all of us\nSales:the sellers\n";

// Each test starts from the same accounts and files, both stamped with one fixed modification
// time.
void Lay()
{
	testkit::users::LayAccounts(false, true);
	testkit::WriteFile("/etc/group", kGroup);
	testkit::WriteFile("/etc/group_desc", kDesc);
	SetMtime("/etc/group", 1700000000);
	SetMtime("/etc/group_desc", 1700000000);
}

using Members = testkit::CStrings;

// A record as a caller fills it: only name, gid and members count.
struct Record {
	// g points into name and members, so g is only valid while this Record lives.
	std::string name;
	Members members;
	ZEPAGROUP g{};
	Record(std::string n, int32_t gid, std::vector<std::string> m)
		: name(std::move(n)), members(std::move(m))
	{
		g.szName = name.data();
		g.gid = gid;
		g.ppszMember = members.get();
	}
};

// Drops the index line before grpck reads the file. With no newline, npos plus one wraps to 0 and
// the whole text is returned.
std::string Body(const std::string &text)
{
	return text.substr(text.find('\n') + 1);
}

// grpck runs read-only; on failure the whole file is printed.
void ExpectJudged()
{
	std::string text = testkit::ReadFile("/etc/group").value_or("");
	testkit::WriteFile("/tmp/group.body", Body(text));
	EXPECT_EQ(0, testkit::Shell("grpck -r /tmp/group.body")) << text;
}

TEST(Group, CreateTakesTheNextFreeGid)
{
	Lay();
	// gid -1 asks for a new gid. "ghost" names no account and is dropped; "BOB" repeats "bob" in
	// another case and is dropped too.
	Record r("Trade", -1, {"bob", "ghost", "Alice", "BOB"});
	ASSERT_EQ(0, ZEPAGroupSet(nullptr, &r.g)) << std::hex << MOLBErrorGet();
	EXPECT_EQ(65541, r.g.gid);
	// The index rises from 65540 to 65541, the same gid as the new group. smmsp now comes before
	// users.
	EXPECT_EQ("#$_@GID__INDEX@_$65541$\n"
	          "smmsp:x:25:admin,bob\n"
	          "users:x:100:\n"
	          "staff:x:65537:Alice,bob\n"
	          "Sales:x:65538:carol\n"
	          "SalesTeam:x:65539:\n"
	          "Trade:x:65541:nobody,bob,Alice,nobody\n",
	          testkit::ReadFile("/etc/group").value());
	ExpectJudged();
	ZEPAGROUP *g = nullptr;
	// The lookup ignores case and returns the name as stored.
	ASSERT_EQ(0, ZEPAGroupGet("TRADE", &g));
	EXPECT_STREQ("Trade", g->szName);
	EXPECT_EQ(65541, g->gid);
	ZEPAGroupFree(g);
}

TEST(Group, RefusedChangesLeaveTheFilesAlone)
{
	struct Row {
		const char *what, *old, *name;
		int32_t gid;
		std::vector<std::string> members;
		int32_t code;
	} rows[] = {
		{"create in another letter case", nullptr, "STAFF", -1, {}, MOLB_ERR_GROUP_EXISTS},
		{"modify a missing group", "ghost", "ghost", 65600, {}, MOLB_ERR_GROUP_NOT_FOUND},
		{"rename onto an existing name", "Sales", "staff", 65538, {}, MOLB_ERR_GROUP_EXISTS},
		{"rename a missing group", "ghost", "Other", 65600, {}, MOLB_ERR_GROUP_NOT_FOUND},
		{"line break in the name", nullptr, "a\nb", -1, {}, MOLB_ERR_GROUP_NAME},
		{"carriage return in the name", nullptr, "ab\r", -1, {}, MOLB_ERR_GROUP_NAME},
		{"leading dash", nullptr, "-x", -1, {}, MOLB_ERR_GROUP_NAME},
		{"sixteen characters", nullptr, "sixteen-chars-16", -1, {}, MOLB_ERR_GROUP_NAME},
		{"domain name", nullptr, "DOM\\x", -1, {}, MOLB_ERR_GROUP_NAME},
		{"line break in a member", nullptr, "New", -1, {"bob\nroot"}, MOLB_ERR_BAD_PARAM},
		{"colon in a member", nullptr, "New", -1, {"bob:x"}, MOLB_ERR_BAD_PARAM},
		{"built-in group renamed", "smmsp", "mail", 25, {}, MOLB_ERR_GROUP_BUILTIN},
		{"users modified", "users", "users", 100, {"bob"}, MOLB_ERR_GROUP_BUILTIN},
	};
	Lay();
	{
		ZEPAGROUP *g = nullptr;
		// A lookup and a set that changes nothing first, so the baseline is the file in the form
		// the code writes it.
		ASSERT_EQ(0, ZEPAGroupGet("staff", &g)); // built, then dumped below as a baseline
		ZEPAGroupFree(g);
		Record same("staff", 65537, {"Alice", "bob"});
		ASSERT_EQ(0, ZEPAGroupSet("staff", &same.g));
	}
	const std::string group = testkit::ReadFile("/etc/group").value();
	const std::string desc = testkit::ReadFile("/etc/group_desc").value();
	for (const Row &r : rows) {
		SCOPED_TRACE(r.what);
		Record rec(r.name, r.gid, r.members);
		MOLBErrorSet(0);
		EXPECT_EQ(-1, ZEPAGroupSet(r.old, &rec.g));
		EXPECT_EQ(r.code, MOLBErrorGet());
		// Both files must stay byte-identical after each refusal.
		EXPECT_EQ(group, testkit::ReadFile("/etc/group").value());
		EXPECT_EQ(desc, testkit::ReadFile("/etc/group_desc").value());
	}
}

TEST(Group, RenameMovesTheDescriptionAndFollowsInShares)
{
	// a fresh box: no index exists yet when the rename comes
	Lay();
	// Sales appears in a write list, a read list and twice in one list. "@SalesTeam" shares its
	// prefix and must survive untouched.
	testkit::WriteFile("/usr/zepa/etc/smb.conf",
	                   "[global]\n\tsecurity=user\n\tworkgroup=DOM\n"
	                   "[docs]\n\tpath=/volume1/docs\n\twrite list=@Sales,Alice\n"
	                   "\tread list=bob,@Sales\n\tinvalid users=@SalesTeam\n"
	                   "[misc]\n\tpath=/volume1/misc\n\tread list=@Sales,@Sales\n"
	                   "\twrite list=@staff\n");
	Record r("Trade", 65538, {"carol"});
	ASSERT_EQ(0, ZEPAGroupSet("Sales", &r.g)) << std::hex << MOLBErrorGet();
	// The description moves to the new name in place, keeping its text and line order.
	EXPECT_EQ("staff:all of us\nTrade:the sellers\n", testkit::ReadFile("/etc/group_desc").value());
	ExpectJudged();
	std::string conf = testkit::ReadFile("/usr/zepa/etc/smb.conf").value();
	EXPECT_NE(std::string::npos, conf.find("@Trade,Alice")) << conf;
	EXPECT_NE(std::string::npos, conf.find("bob,@Trade")) << conf;
	EXPECT_NE(std::string::npos, conf.find("@SalesTeam")) << conf;
	// No "@Sales," remains, so both entries in "@Sales,@Sales" were rewritten, not only the first.
	EXPECT_EQ(std::string::npos, conf.find("@Sales,")) << conf;
	for (const char *dir : {"/var/lib/samba", "/var/cache/samba", "/run/samba"})
		testkit::MakeDirs(dir);
	// The parser's output goes to a file so it can be shown on failure.
	int status = testkit::Shell("testparm -s /usr/zepa/etc/smb.conf >/tmp/testparm.out 2>&1");
	std::string parsed = testkit::ReadFile("/tmp/testparm.out").value_or("");
	EXPECT_EQ(0, status) << parsed << conf;
	// In testparm's printout each of these lists carries "nobody" entries at both ends around the
	// names kept in the file.
	for (const char *line : {"\twrite list = nobody @Trade Alice nobody\n",
	                         "\tread list = nobody bob @Trade nobody\n",
	                         "\tinvalid users = nobody @SalesTeam nobody\n"})
		EXPECT_NE(std::string::npos, parsed.find(line)) << line << parsed;

	// a modify that changes only the letter case is a rename for the shares
	Record modify("Staff", 65537, {"Alice"});
	// Old name "STAFF" differs only in case; the group line, the description key and the shares'
	// "@staff" all take the new case "Staff".
	ASSERT_EQ(0, ZEPAGroupSet("STAFF", &modify.g)) << std::hex << MOLBErrorGet();
	std::string group = testkit::ReadFile("/etc/group").value();
	EXPECT_NE(std::string::npos, group.find("\nStaff:x:65537:nobody,Alice,nobody\n")) << group;
	EXPECT_EQ("Staff:all of us\nTrade:the sellers\n", testkit::ReadFile("/etc/group_desc").value());
	conf = testkit::ReadFile("/usr/zepa/etc/smb.conf").value();
	EXPECT_NE(std::string::npos, conf.find("@Staff")) << conf;
	EXPECT_EQ(std::string::npos, conf.find("@staff")) << conf;
}

TEST(Group, ListMembers)
{
	Lay();
	struct Row {
		const char *name;
		std::vector<std::string> members;
	} rows[] = {
		{"staff", {"Alice", "bob"}},
		{"STAFF", {"Alice", "bob"}},
		{"SalesTeam", {}},
	};
	for (const Row &r : rows) {
		MOLBSZLIST *list = PslMOLBSzListAlloc(512);
		// Lookup ignores case. "nobody" padding is never returned, and SalesTeam, holding only
		// padding, gives an empty list.
		ASSERT_EQ(0, ZEPAGroupListMember(r.name, &list)) << r.name;
		std::vector<std::string> got;
		for (int32_t i = 0; i < list->cItems; i++)
			got.push_back(SzMOLBSzListGet(list, i));
		EXPECT_EQ(r.members, got) << r.name;
		MOLBSzListFree(list);
	}
	MOLBSZLIST *list = PslMOLBSzListAlloc(512);
	// users yields at least one member although its line in the group file lists none.
	ASSERT_EQ(0, ZEPAGroupListMember("USERS", &list));
	EXPECT_LT(0, list->cItems);
	MOLBSzListFree(list);
	list = PslMOLBSzListAlloc(512);
	MOLBErrorSet(0);
	EXPECT_EQ(-1, ZEPAGroupListMember("ghost", &list));
	EXPECT_EQ(MOLB_ERR_GROUP_NOT_FOUND, MOLBErrorGet());
	MOLBSzListFree(list);
}

TEST(Group, MailGroupFollowsUserChanges)
{
	Lay();
	struct Step {
		const char *old, *now;
		int32_t op;
		const char *line;
	} steps[] = {
		{nullptr, "carol", ZEPA_SMMSP_ADD, "smmsp:x:25:admin,bob,carol"},
		{nullptr, "CAROL", ZEPA_SMMSP_ADD, "smmsp:x:25:admin,bob,carol"},
		{"BOB", "Alice", ZEPA_SMMSP_RENAME, "smmsp:x:25:admin,Alice,carol"},
		{"carol", nullptr, ZEPA_SMMSP_DELETE, "smmsp:x:25:admin,Alice"},
	};
	for (const Step &s : steps) {
		ASSERT_EQ(0, ZEPASmmspGroupSet(s.old, s.now, s.op)) << s.line;
		std::string text = testkit::ReadFile("/etc/group").value();
		// Newlines on both sides make the search match a whole line only.
		EXPECT_NE(std::string::npos, text.find(std::string("\n") + s.line + "\n")) << text;
	}
	// Add with no new name, and rename with no new name, are both refused.
	EXPECT_EQ(-1, ZEPASmmspGroupSet(nullptr, nullptr, ZEPA_SMMSP_ADD));
	EXPECT_EQ(-1, ZEPASmmspGroupSet("a", nullptr, ZEPA_SMMSP_RENAME));
}

} // namespace
