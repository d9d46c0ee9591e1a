/*
 * Checks how a group record is built as one memory block and read back. ZEPAGroupAlloc2 lays the
 * struct, member pointer array, name and member strings out with no slack, and a rebuild keeps a
 * larger block. Group lines are parsed with ZEPAGroupDBUnpack and ZEPAGroupAlloc, and a record is
 * viewed as a struct group. Other tests cover the group name rule and the "@group" rewrite in
 * share lists. Error codes are read with MOLBErrorGet after clearing them with MOLBErrorSet(0), so
 * a code left by an earlier call cannot satisfy a check.
 */
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "molb_error.h"
#include "testkit.h"
#include "zepa_group.h"
#include "zepa_group_db.h"

namespace {

// Owns one record and passes p to ZEPAGroupFree at scope end, whatever it holds, including the
// null left by a failed unpack.
struct Group {
	ZEPAGROUP *p = nullptr;
	~Group() { ZEPAGroupFree(p); }
};

using Members = testkit::CStrings;

// Copies member names up to the terminating null entry; g must be non-null and its array
// terminated.
std::vector<std::string> MembersOf(const ZEPAGROUP *g)
{
	std::vector<std::string> out;
	for (char **pp = g->ppszMember; *pp; pp++)
		out.push_back(*pp);
	return out;
}

TEST(GroupRecord, AllocLaysOutOneExactBlock)
{
	Group g;
	// Five inputs, of which "nobody" and "" are dropped; the duplicate "ann" and the capitalised
	// "Bob" are kept as given.
	Members m({"nobody", "", "ann", "ann", "Bob"});
	ASSERT_EQ(0, ZEPAGroupAlloc2(&g.p, "Sales", 65537, m.get()));
	EXPECT_STREQ("Sales", g.p->szName);
	EXPECT_EQ(65537, g.p->gid);
	EXPECT_EQ(ZEPA_GROUP_LOCAL, g.p->type);
	// only nobody and empty names are filtered here: repeats stay
	EXPECT_EQ((std::vector<std::string>{"ann", "ann", "Bob"}), MembersOf(g.p));
	// Worked size: header, 4 pointers (3 members plus the null terminator), "Sales" with its
	// terminator (6 bytes), and "ann", "ann", "Bob" at 4 bytes each (12).
	size_t need = sizeof(ZEPAGROUP) + 4 * sizeof(char *) + 6 + 3 * 4;
	EXPECT_EQ((int32_t)need, g.p->cbAlloc);
	// every string lies in the block, in the order array, name, members
	const char *b = reinterpret_cast<const char *>(g.p);
	EXPECT_EQ(b + sizeof(ZEPAGROUP), reinterpret_cast<const char *>(g.p->ppszMember));
	EXPECT_EQ(b + sizeof(ZEPAGROUP) + 4 * sizeof(char *), g.p->szName);
	EXPECT_EQ(g.p->szName + 6, g.p->ppszMember[0]);
	// The last member's terminator ends exactly at the block's end, so cbAlloc holds no spare
	// bytes.
	EXPECT_EQ(b + need, g.p->ppszMember[2] + 4);
}

TEST(GroupRecord, RebuildKeepsALargerBlockAndRefusesItsOwnStrings)
{
	Group g;
	Members big({"a-long-member-name", "another-long-one"});
	ASSERT_EQ(0, ZEPAGroupAlloc2(&g.p, "Big", 65540, big.get()));
	int32_t cb = g.p->cbAlloc;
	Members none({});
	// Same pointer, smaller content: the old block is reused, so cbAlloc keeps the larger size.
	// The name carries a backslash and gid -1, which yields the domain type.
	ASSERT_EQ(0, ZEPAGroupAlloc2(&g.p, "DOM\\Staff", -1, none.get()));
	EXPECT_EQ(cb, g.p->cbAlloc);
	EXPECT_EQ(ZEPA_GROUP_DOMAIN, g.p->type);
	EXPECT_EQ(nullptr, g.p->ppszMember[0]);
	// a name or member from the block itself: the block may move under it
	std::string name = g.p->szName;
	MOLBErrorSet(0);
	// The name points into the block being rebuilt, so it is refused with MOLB_ERR_BAD_PARAM.
	EXPECT_EQ(-1, ZEPAGroupAlloc2(&g.p, g.p->szName, 1, none.get()));
	EXPECT_EQ(MOLB_ERR_BAD_PARAM, MOLBErrorGet());
	// One past the block's last byte still counts as inside and is refused too.
	char *inside[] = {reinterpret_cast<char *>(g.p) + g.p->cbAlloc, nullptr};
	EXPECT_EQ(-1, ZEPAGroupAlloc2(&g.p, "x", 1, inside));
	// A refused rebuild leaves the record as it was.
	EXPECT_EQ(name, g.p->szName);
	EXPECT_EQ(-1, ZEPAGroupAlloc2(nullptr, "x", 1, none.get()));
	EXPECT_EQ(-1, ZEPAGroupAlloc2(&g.p, nullptr, 1, none.get()));
	EXPECT_EQ(-1, ZEPAGroupAlloc2(&g.p, "x", 1, nullptr));
}

TEST(GroupRecord, UnpackReadsGroupLines)
{
	// result and code are the expected return and error; name is null for rows that must fail.
	struct Row {
		const char *line;
		int32_t result, code;
		const char *name;
		int32_t gid;
		std::vector<std::string> members;
	} rows[] = {
		{"staff:x:65537:", 0, 0, "staff", 65537, {}},
		{"staff:x:65537:nobody,nobody", 0, 0, "staff", 65537, {}},
		{"staff:x:65537:nobody,ann,nobody", 0, 0, "staff", 65537, {"ann"}},
		{"staff:!:100:ann,,bob", 0, 0, "staff", 100, {"ann", "bob"}},
		{"DOM\\sales:x:-1:", 0, 0, "DOM\\sales", -1, {}},
		{"DOM\\a:b:x:-1:", 0, 0, "DOM\\a:b", -1, {}},
		{"a:b:x:-1:", -1, MOLB_ERR_MALFORMED, nullptr, 0, {}},
		{"odd:x:abc:ann", 0, 0, "odd", 0, {"ann"}},
		{"wide:x:4294967295:", 0, 0, "wide", -1, {}},
		{"staff:x:65537:ann:bob", -1, MOLB_ERR_MALFORMED, nullptr, 0, {}},
		{"staff:x:65537", -1, MOLB_ERR_MALFORMED, nullptr, 0, {}},
		{"", -1, MOLB_ERR_MALFORMED, nullptr, 0, {}},
		{":x:65537:ann", -1, MOLB_ERR_GROUP_NAME, nullptr, 0, {}},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.line);
		Group g;
		MOLBErrorSet(0);
		// ASSERT inside the loop stops the whole test at the first wrong return, since later
		// checks would read a null record.
		ASSERT_EQ(r.result, ZEPAGroupDBUnpack(r.line, &g.p));
		if (r.result < 0) {
			EXPECT_EQ(r.code, MOLBErrorGet());
			EXPECT_EQ(nullptr, g.p);
			continue;
		}
		EXPECT_STREQ(r.name, g.p->szName);
		EXPECT_EQ(r.gid, g.p->gid);
		EXPECT_EQ(r.members, MembersOf(g.p));
	}
	// A null line and a three-field line both give a null record.
	EXPECT_EQ(nullptr, ZEPAGroupAlloc(nullptr));
	EXPECT_EQ(nullptr, ZEPAGroupAlloc("a:b:c"));
	Group g;
	g.p = ZEPAGroupAlloc("users:x:100:ann");
	ASSERT_NE(nullptr, g.p);
	struct group u {};
	// Per the check that follows, gr_mem points at the record's own member array, so u is usable
	// only while g.p lives.
	ASSERT_EQ(0, ZEPAGroupToUnixGroup(g.p, &u));
	EXPECT_STREQ("users", u.gr_name);
	EXPECT_STREQ("x", u.gr_passwd);
	EXPECT_EQ(100u, u.gr_gid);
	EXPECT_EQ(g.p->ppszMember, u.gr_mem);
	EXPECT_EQ(-1, ZEPAGroupToUnixGroup(nullptr, &u));
}

// Length is counted in characters: fifteen two-byte sequences pass where sixteen fail, and bytes
// that are not valid sequences fail.
TEST(GroupRecord, NameRule)
{
	struct Row {
		const char *name;
		int32_t valid;
	} rows[] = {
		{"staff", 1}, {"a.b-c_d e", 1}, {"fifteen-chars15", 1}, {"sixteen-chars-16", 0},
		{"", 0}, {"-lead", 0}, {" lead", 0}, {"trail ", 0}, {"DOM\\x", 0}, {"a:b", 0},
		{"a,b", 0}, {"a@b", 0}, {"a\nb", 0}, {"a\rb", 0},
		// fifteen characters of two bytes each pass, sixteen do not
		{"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
		 "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 1},
		{"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
		 "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 0},
		{"\xff\xfe", 0},
	};
	for (const Row &r : rows)
		EXPECT_EQ(r.valid, ZEPAGroupNameIsValid(r.name)) << r.name;
	EXPECT_EQ(0, ZEPAGroupNameIsValid(nullptr));
}

// Only an entry that starts with "@" and equals from exactly, case included, is rewritten, and
// only the first such entry. A hit returns 1 with a new allocation to free. A miss returns 0 with
// out set to the input itself.
TEST(GroupRecord, ReplaceGroupInList)
{
	struct Row {
		const char *list, *from, *to;
		int32_t result;
		const char *out;
	} rows[] = {
		{"@Sales,ann", "Sales", "Trade", 1, "@Trade,ann"},
		{"ann,@Sales", "Sales", "Trade", 1, "ann,@Trade"},
		{"@SalesTeam,ann", "Sales", "Trade", 0, "@SalesTeam,ann"},
		{"@Sales,@Sales", "Sales", "LongerName", 1, "@LongerName,@Sales"},
		{"@sales", "Sales", "Trade", 0, "@sales"},
		{"bob@Sales,ann", "Sales", "Trade", 0, "bob@Sales,ann"},
		{"", "Sales", "Trade", 0, ""},
		{"@Sales", "Sales", "S", 1, "@S"},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.list);
		std::string list = r.list;
		char *out = nullptr;
		ASSERT_EQ(r.result, ReplaceGrpInString(list.data(), &out, r.from, r.to));
		EXPECT_STREQ(r.out, out);
		if (r.result == 1)
			free(out);
		else
			EXPECT_EQ(list.data(), out);
	}
	// out already pointing at the input list is refused with MOLB_ERR_BAD_PARAM.
	std::string list = "@a";
	char *taken = list.data();
	MOLBErrorSet(0);
	EXPECT_EQ(-1, ReplaceGrpInString(list.data(), &taken, "a", "b"));
	EXPECT_EQ(MOLB_ERR_BAD_PARAM, MOLBErrorGet());
	char *out = nullptr;
	// A 200-character group name is refused.
	EXPECT_EQ(-1, ReplaceGrpInString(list.data(), &out, std::string(200, 'x').c_str(), "b"));
}

} // namespace
