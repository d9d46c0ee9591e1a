/*
 * Checks how ZEPAUserModifyListConfig rewrites a comma-separated user list through a rename table
 * keyed by the upper-cased item. A hit with an empty value drops the item, empty items drop too,
 * and items with a leading space or "@" are left alone. A changed list returns 1 with a new buffer
 * the caller frees. An unchanged one returns 0 with the input pointer itself, and a null table or
 * list returns -1.
 */
#include <stdlib.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "molb_error.h"
#include "molb_hash.h"
#include "zepa_user_list.h"

namespace {

// Owns the rename table for one test, filled from the pairs in order and freed when the test
// leaves scope.
struct Map {
	MOLBSZHASH *p = MOLBSzHashAlloc(512);
	Map(std::initializer_list<std::pair<const char *, const char *>> pairs)
	{
		for (auto &kv : pairs)
			MOLBSzHashSetValue(&p, kv.first, kv.second);
	}
	~Map() { MOLBSzHashFree(p); }
};

TEST(UserList, RenameMapRewritesAList)
{
	struct Case {
		const char *list;
		int result;
		const char *out;
	} cases[] = {
		{"alice,@users,bob", 1, "alicia,@users"},
		{"Alice,ALICE", 1, "alicia,alicia"},       // the key is the upper-cased item
		{"bob", 1, ""},                             // a removed name, nothing left
		{"carol,bob,,dave", 1, "carol,dave"},       // removed and empty items go
		{"carol,dave", 0, "carol,dave"},            // nothing to change
		{" alice,@ALICE", 0, " alice,@ALICE"},      // items are compared as they stand
		{"", 0, ""},
		{"caf\xc3\xa9", 1, "cafe"},                 // upper-cased as Unicode
	};
	Map map({{"ALICE", "alicia"}, {"BOB", ""}, {"CAF\xc3\x89", "cafe"}});
	for (const Case &c : cases) {
		std::string list = c.list;
		char *out = nullptr;
		int cb = 0;
		ASSERT_EQ(ZEPAUserModifyListConfig(list.data(), &out, &cb, map.p), c.result) << c.list;
		EXPECT_STREQ(out, c.out) << c.list;
		// Only the changed case is freed, since result 0 hands back the std::string's own storage.
		if (c.result == 0) {
			EXPECT_EQ(out, list.data()) << "unchanged lists are handed back as they are";
			EXPECT_EQ(cb, static_cast<int>(list.size() + 1));
		} else {
			EXPECT_GE(cb, static_cast<int>(strlen(out) + 1));
			free(out);
		}
	}
	char *out = nullptr;
	int cb = 0;
	char list[] = "a";
	// The error is cleared first, so the next check sees the code set by this call and not an
	// earlier one.
	MOLBErrorSet(0);
	EXPECT_EQ(ZEPAUserModifyListConfig(list, &out, &cb, nullptr), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
	EXPECT_EQ(ZEPAUserModifyListConfig(nullptr, &out, &cb, map.p), -1);
}

} // namespace
