// The group indexes built from hand-written /etc/group, /etc/group_desc and the
// imported domain list, their freshness checks and rebuilds, and what the dump writes
// back, judged by grpck and getent.
#include <fcntl.h>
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
#include "zepa_bdb.h"
#include "zepa_group.h"
#include "zepa_group_db.h"

namespace {

using testkit::users::SetMtime;

// Hand-written source. Its first line carries the gid counter. It also holds members that are no
// users (ghost, nobody), members in another case (alice, Bob), twins sharing gid 65540, a line
// with no members field (short), and a last line with a doubled member, an empty item and no
// newline.
const char kGroup[] =
	"#$_@GID__INDEX@_$65541$\n"
	"# groups of a small appliance\n"
	"root:x:0:\n"
	"users:x:100:admin,alice,ghost,Bob\n"
	"smmsp:x:25:admin\n"
	"administrators:x:101:admin\n"
	"staff:x:65537:nobody,Alice,bob,carol,ghost,nobody\n"
	"sales:!:65538:nobody,bob,nobody\n"
	"TwinA:x:65540:nobody,Alice,nobody\n"
	"twinB:x:65540:nobody,carol,nobody\n"
	"short:x:65539\n"
	"odd:x:65542:alice,ALICE,,carol";

// A description may itself hold a colon; the line without a colon and the empty line have no
// counterpart in kDumpedDesc.
const char kDesc[] =
	"# descriptions\n"
	"staff:Staff: all of it\n"
	"twinB:second twin\n"
	"no colon line\n"
	"\n"
	"odd:odd one\n";

// The walk below shows the name taken as everything before the last colon ("DOM\\a:b"), and the
// line with no colon gives no group.
const char kDomainGroup[] = "DOM\\Admins:512\nDOM\\a:b:7\nnocolon\n";

// What the dump writes after a build: stored lines in gid order, members that are users.
const char kDumpedGroup[] =
	"#$_@GID__INDEX@_$65541$\n"
	"root:x:0:\n"
	"smmsp:x:25:admin\n"
	"users:x:100:admin,Alice,bob\n"
	"administrators:x:101:admin\n"
	"staff:x:65537:Alice,bob,carol\n"
	"sales:!:65538:bob\n"
	"TwinA:x:65540:Alice\n"
	"twinB:x:65540:carol\n"
	"odd:x:65542:Alice,carol\n";
// Only descriptions of groups that were kept come back, in the same order as their group lines.
const char kDumpedDesc[] =
	"staff:Staff: all of it\n"
	"twinB:second twin\n"
	"odd:odd one\n";

// Name index, gid index and description index; the failure tests check that none of the three is
// left behind.
const char *const kIndexes[] = {"/tmp/.db.group.name.0844", "/tmp/.db.group.id.0844",
                                "/tmp/.db.group.desc.0844"};

// The group files get a pinned mtime, so the freshness tests can move one of them away from a
// known stamp; both flags go on to the account fixture.
void Lay(bool domainMember = true, bool smbOn = true)
{
	testkit::users::LayAccounts(domainMember, smbOn);
	testkit::WriteFile("/etc/group", kGroup);
	testkit::WriteFile("/etc/group_desc", kDesc);
	testkit::WriteFile("/usr/zepa/etc/private/domain_group", kDomainGroup, 0600);
	SetMtime("/etc/group", 1700000000);
	SetMtime("/etc/group_desc", 1700000000);
}

// Holds one opened group handle; p is nullptr when the open failed, which the bad-file test relies
// on.
struct Db {
	ZEPAGROUPDB *p = nullptr;
	Db() : p(ZEPAGroupDBOpen()) {}
	~Db() { ZEPAGroupDBClose(p); }
	// Sets the name index cursor to its first record, then collects the names the cursor read
	// hands out for mask and all until it stops; the same g is passed back each turn and is freed
	// once at the end.
	std::vector<std::string> Walk(int32_t mask, int32_t all)
	{
		std::vector<std::string> names;
		ZEPAGROUP *g = nullptr;
		ZEPABDbCursorSetType(p->pGRPName, BDB_CURSOR_FIRST);
		while (ZEPAGroupDBGetByCursor(p, &g, mask, all) == 0)
			names.push_back(g->szName);
		ZEPAGroupFree(g);
		return names;
	}
	// Keys are upper-case names stored with their NUL, hence size + 1; an empty string means there
	// is no record under the key.
	std::string Line(const std::string &key)
	{
		void *buf = nullptr;
		int cb = 0;
		std::string line;
		if (ZEPABDbGet(p->pGRPName, key.c_str(), (int)key.size() + 1, &buf, &cb) == 0)
			line = static_cast<char *>(buf);
		ZEPABDbFree(buf);
		return line;
	}
};

using testkit::Output;

TEST(GroupDbBuild, HandWrittenFilesAreIndexedAndDumpedBack)
{
	Lay();
	Db db;
	ASSERT_NE(nullptr, db.p) << std::hex << MOLBErrorGet();
	// Keys are upper case, so the order ignores case: TwinA precedes twinB, and "DOM\\A:B"
	// precedes "DOM\\ADMINS" because ':' sorts before 'D'.
	EXPECT_EQ((std::vector<std::string>{"administrators", "DOM\\a:b", "DOM\\Admins", "odd", "root",
	                                    "sales", "smmsp", "staff", "TwinA", "twinB", "users"}),
	          db.Walk(3, 1));
	// The build keeps the '!' password and drops nobody twice.
	EXPECT_EQ("sales:!:65538:bob", db.Line("SALES"));
	// A domain group is stored with password x, gid -1 and no members.
	EXPECT_EQ("DOM\\Admins:x:-1:", db.Line("DOM\\ADMINS"));
	// short, which has no members field, is left out of the index.
	EXPECT_EQ("", db.Line("SHORT"));
	EXPECT_EQ(0, ZEPABDbDomainIsNeedToRebuild(db.p->pGRPName));

	ASSERT_EQ(0, ZEPAGroupDBDump(db.p));
	// Members come back only when they are users, once each, in the stored spelling: alice and
	// ALICE both become Alice, Bob becomes bob.
	EXPECT_EQ(kDumpedGroup, testkit::ReadFile("/etc/group").value());
	EXPECT_EQ(kDumpedDesc, testkit::ReadFile("/etc/group_desc").value());
	std::string body = kDumpedGroup;
	// grpck gets the file without its first line, which holds the gid counter and is no group
	// line.
	testkit::WriteFile("/tmp/group.body", body.substr(body.find('\n') + 1));
	EXPECT_EQ(0, testkit::Shell("grpck -r /tmp/group.body"));
	// getent is pointed at the files, so it reads the dumped /etc/group.
	testkit::WriteFile("/etc/nsswitch.conf", "group: files\n");
	EXPECT_EQ("TwinA:x:65540:Alice\n", Output("getent group TwinA"));
	EXPECT_EQ("twinB:x:65540:carol\n", Output("getent group twinB"));
	// the twins stand under one gid key in the index
	std::string ids = Output("db5.3_dump -p /tmp/.db.group.id.0844");
	// The gid key is the gid printed as six zero-padded digits plus a NUL, here 065540, and it
	// appears once for each twin's name key.
	EXPECT_NE(std::string::npos, ids.find(" 065540\\00\n TWINA\\00\n 065540\\00\n TWINB\\00\n"))
		<< ids;
}

TEST(GroupDbBuild, DomainGroupsOnlyForAMemberWithSmbOn)
{
	// Each round deletes the indexes first, so it builds from scratch; a non-member with SMB on
	// and a member with SMB off must both get no domain group under mask 2.
	for (auto [member, smb] : {std::pair{false, true}, std::pair{true, false}}) {
		Lay(member, smb);
		for (const char *p : kIndexes)
			unlink(p);
		Db db;
		ASSERT_NE(nullptr, db.p);
		EXPECT_EQ((std::vector<std::string>{}), db.Walk(2, 1)) << member << smb;
	}
}

// A domain-list name without a backslash is no domain group: it must not take the place
// of the local group of that name, whose gid and members the next dump would lose.
TEST(GroupDbBuild, ADomainNameWithoutBackslashLeavesTheLocalGroupWhole)
{
	Lay();
	// staff has no backslash here, while DOM\\sales is a real domain group.
	testkit::WriteFile("/usr/zepa/etc/private/domain_group", "staff:99\nDOM\\sales:7\n", 0600);
	char name[] = "Trade";
	char *members[] = {nullptr};
	ZEPAGROUP g{};
	g.szName = name;
	g.gid = -1;
	g.ppszMember = members;
	// The set gets no handle; its effect is judged by what it leaves in /etc/group and in the
	// indexes.
	ASSERT_EQ(0, ZEPAGroupSet(nullptr, &g)) << std::hex << MOLBErrorGet();
	std::string text = testkit::ReadFile("/etc/group").value_or("");
	EXPECT_NE(std::string::npos, text.find("\nstaff:x:65537:Alice,bob,carol\n")) << text;
	testkit::WriteFile("/tmp/group.body", text.substr(text.find('\n') + 1));
	EXPECT_EQ(0, testkit::Shell("grpck -r /tmp/group.body")) << text;
	MOLBSZLIST *list = PslMOLBSzListAlloc(512);
	ASSERT_NE(nullptr, list);
	EXPECT_EQ(0, ZEPAGroupListMember("staff", &list)) << std::hex << MOLBErrorGet();
	// staff keeps its three members Alice, bob and carol.
	EXPECT_EQ(3, list->cItems);
	MOLBSzListFree(list);
	Db db;
	ASSERT_NE(nullptr, db.p);
	EXPECT_EQ("staff:x:65537:Alice,bob,carol", db.Line("STAFF"));
	EXPECT_EQ("DOM\\sales:x:-1:", db.Line("DOM\\SALES"));
}

TEST(GroupDbBuild, BadFilesFailTheBuildAndLeaveNoIndex)
{
	struct Row {
		const char *what;
		void (*spoil)();
		int32_t code;
	} rows[] = {
		{"gid not a number", [] { testkit::WriteFile("/etc/group", std::string(kGroup) + "\nx:x:abc:\n"); },
		 MOLB_ERR_MALFORMED},
		{"empty gid", [] { testkit::WriteFile("/etc/group", std::string(kGroup) + "\nx:x::\n"); },
		 MOLB_ERR_MALFORMED},
		{"no description file", [] { unlink("/etc/group_desc"); }, MOLB_ERR_OPEN},
		{"no group file", [] { unlink("/etc/group"); }, MOLB_ERR_OPEN},
	};
	// Each spoilt source must fail the open with its own error code and leave none of the three
	// index files behind.
	for (const Row &r : rows) {
		SCOPED_TRACE(r.what);
		Lay();
		r.spoil();
		// Cleared first, so a code left by an earlier round cannot pass the check.
		MOLBErrorSet(0);
		Db db;
		EXPECT_EQ(nullptr, db.p);
		EXPECT_EQ(r.code, MOLBErrorGet());
		for (const char *p : kIndexes)
			EXPECT_FALSE(testkit::Exists(p)) << p;
	}
	// a gid field "0" is a gid
	Lay();
	// zero joins the file with gid 0, and it must be indexed like any other group.
	testkit::WriteFile("/etc/group", std::string(kGroup) + "\nzero:x:0:\n");
	Db db;
	ASSERT_NE(nullptr, db.p);
	EXPECT_EQ("zero:x:0:", db.Line("ZERO"));
}

TEST(GroupDbBuild, StaleUntrustedAndDeprecatedIndexes)
{
	struct Row {
		const char *what;
		void (*spoil)();
		bool rebuilt;
	} rows[] = {
		{"fresh", [] {}, false},
		{"group file changed", [] { SetMtime("/etc/group", 1700000100); }, true},
		{"description file older", [] { SetMtime("/etc/group_desc", 1600000000); }, true},
		{"index owned by another user", [] { chown(kIndexes[1], 1000, 1000); }, true},
		{"index writable by others", [] { chmod(kIndexes[2], 0666); }, true},
		{"index is a link", [] {
			 rename(kIndexes[0], "/tmp/elsewhere");
			 symlink("/tmp/elsewhere", kIndexes[0]);
		 }, true},
		{"index refused by the library", [] { testkit::WriteFile(kIndexes[2], std::string(9000, 'x')); }, true},
		{"index too small", [] { truncate(kIndexes[1], 100); }, true},
	};
	// Each row builds from scratch, plants MARK, spoils one thing, then opens again; MARK is gone
	// exactly when a rebuild ran.
	for (const Row &r : rows) {
		SCOPED_TRACE(r.what);
		Lay();
		for (const char *p : kIndexes)
			unlink(p);
		{
			Db first;
			ASSERT_NE(nullptr, first.p);
			// a marker the build never writes: gone after a rebuild
			ASSERT_EQ(0, ZEPABDbSet(first.p->pGRPName, "MARK", 5, "mark:x:1:", 10));
		}
		r.spoil();
		testkit::WriteFile("/etc/group.before", testkit::ReadFile("/etc/group").value_or(""));
		Db db;
		ASSERT_NE(nullptr, db.p);
		EXPECT_EQ(r.rebuilt, db.Line("MARK").empty());
		// The group data is readable whether or not a rebuild ran.
		EXPECT_EQ("TwinA:x:65540:Alice", db.Line("TWINA"));
		struct stat st;
		// Either way, each index ends up as a regular file owned by the process's effective user
		// and not writable by group or others.
		for (const char *p : kIndexes) {
			ASSERT_EQ(0, lstat(p, &st)) << p;
			EXPECT_TRUE(S_ISREG(st.st_mode)) << p;
			EXPECT_EQ(geteuid(), st.st_uid) << p;
			EXPECT_EQ(0u, st.st_mode & (S_IWGRP | S_IWOTH)) << p;
		}
	}
}

TEST(GroupDbBuild, AnIndexWithoutItsStampIsRebuilt)
{
	Lay();
	{
		Db first;
		ASSERT_NE(nullptr, first.p);
		ASSERT_EQ(0, ZEPABDbSet(first.p->pGRPName, "MARK", 5, "mark:x:1:", 10));
		// Only the sync stamp is removed; its key is the 15 bytes of the name with no NUL.
		ASSERT_EQ(0, ZEPABDbDelete(first.p->pGRPName, "#ZEPA@SYNC@TIME", 15));
	}
	Db db;
	ASSERT_NE(nullptr, db.p);
	EXPECT_EQ("", db.Line("MARK"));
}

TEST(GroupDbBuild, ADumpLeavesTheIndexesFresh)
{
	Lay();
	{
		Db db;
		ASSERT_NE(nullptr, db.p);
		ASSERT_EQ(0, ZEPABDbSet(db.p->pGRPName, "MARK", 5, "mark:x:1:", 10));
		ASSERT_EQ(0, ZEPAGroupDBDump(db.p));
	}
	Db again;
	ASSERT_NE(nullptr, again.p);
	// The dump wrote stamps matching the new files, so the check returns 0 and MARK survives,
	// which shows no rebuild ran.
	EXPECT_EQ(0, ZEPAGroupDBCheckAndRebuild(&again.p));
	EXPECT_EQ("mark:x:1:", again.Line("MARK"));
}

} // namespace
