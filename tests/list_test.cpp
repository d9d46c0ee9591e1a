#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fault_sim.h"
#include "molb_error.h"
#include "molb_list.h"
#include "testkit.h"

namespace {

// Owns a list for the length of a test; the adding calls change the pointer through &p.
struct List {
	MOLBSZLIST *p;
	explicit List(int32_t size = 0) : p(PslMOLBSzListAlloc(size)) {}
	~List() { MOLBSzListFree(p); }
	List(const List &) = delete;
	List &operator=(const List &) = delete;
};

std::vector<std::string> Items(MOLBSZLIST *p)
{
	std::vector<std::string> v;
	for (int32_t i = 0; i < p->cItems; i++)
		v.push_back(SzMOLBSzListGet(p, i));
	return v;
}

const char *Base(const MOLBSZLIST *p)
{
	return reinterpret_cast<const char *>(p);
}

// The free counter, recomputed from the layout: the gap between the item array and top.
void ExpectConsistent(const MOLBSZLIST *p)
{
	EXPECT_EQ(p->cbFree, p->offTop - (24 + 4 * p->cItems));
	EXPECT_EQ(p->offEmpty, p->cbSize - 1);
	EXPECT_EQ(Base(p)[p->offEmpty], '\0');
	for (int32_t i = 0; i < p->cItems; i++) {
		EXPECT_GE(p->offItems[i], p->offTop);
		EXPECT_LT(p->offItems[i], p->cbSize);
	}
}

TEST(StringList, HeaderIsFixedWidthOnEveryBuild)
{
	EXPECT_EQ(sizeof(MOLBSZLIST), 24u);
	EXPECT_EQ(offsetof(MOLBSZLIST, offItems), 24u);

	for (int32_t asked : {0, -5, 511, 512}) {
		List l(asked);
		ASSERT_NE(l.p, nullptr);
		EXPECT_EQ(l.p->cbSize, 512);
		EXPECT_EQ(l.p->cbFree, 488);
		EXPECT_EQ(l.p->cItems, 0);
		EXPECT_EQ(l.p->sortMode, 0);
		EXPECT_EQ(l.p->offTop, 512);
		EXPECT_EQ(l.p->offEmpty, 511);
		EXPECT_EQ(Base(l.p)[511], '\0');
	}
	List big(1000);
	EXPECT_EQ(big.p->cbSize, 1000);
	EXPECT_EQ(big.p->cbFree, 976);
}

TEST(StringList, StringsGrowDownFromTheEnd)
{
	List l;
	EXPECT_EQ(MOLBSzListPush(&l.p, "abc"), 0);
	// The first copy ends on the shared empty byte.
	EXPECT_EQ(l.p->offItems[0], 508);
	EXPECT_STREQ(Base(l.p) + 508, "abc");
	EXPECT_EQ(MOLBSzListPush(&l.p, "de"), 1);
	EXPECT_EQ(l.p->offItems[1], 505);
	EXPECT_EQ(l.p->cbFree, 488 - 4 - 4 - 4 - 3);
	ExpectConsistent(l.p);
}

TEST(StringList, CopyOfTheBlockIsAUsableList)
{
	List l;
	for (const char *s : {"global", "", "printers"})
		MOLBSzListPush(&l.p, s);
	MOLBSzListInsert(&l.p, 5, "home");
	// A database record is a byte copy of the block; it must read and grow as a list.
	auto *copy = static_cast<MOLBSZLIST *>(malloc(l.p->cbSize));
	memcpy(copy, l.p, l.p->cbSize);
	EXPECT_EQ(Items(copy), Items(l.p));
	for (int i = 0; i < 100; i++)
		ASSERT_EQ(MOLBSzListPush(&copy, "more text to grow the block"), 6 + i);
	EXPECT_EQ(SzMOLBSzListGet(copy, 0), std::string("global"));
	EXPECT_EQ(SzMOLBSzListGet(copy, 5), std::string("home"));
	ExpectConsistent(copy);
	MOLBSzListFree(copy);
}

TEST(StringList, PushPastTheFreeSpaceDoublesAndMoves)
{
	List l;
	std::vector<std::string> want;
	const MOLBSZLIST *first = l.p;
	int32_t size = 512;
	for (int i = 0; i < 200; i++) {
		std::string s = "user" + std::to_string(i);
		int32_t freeBefore = l.p->cbFree;
		ASSERT_EQ(MOLBSzListPush(&l.p, s.c_str()), i);
		want.push_back(s);
		if (freeBefore < (int32_t)s.size() + 1 + 4) {
			EXPECT_EQ(l.p->cbSize, size * 2) << "at item " << i;
			size *= 2;
		}
		ExpectConsistent(l.p);
	}
	EXPECT_NE(l.p, first);
	EXPECT_EQ(l.p->cbSize, size);
	EXPECT_GT(size, 512);
	EXPECT_EQ(Items(l.p), want);
}

TEST(StringList, NeedThatExactlyFillsTheFreeSpaceDoesNotGrow)
{
	List l;
	std::string text(483, 't'); // 484 bytes and a 4-byte item: all 488 free bytes
	ASSERT_EQ(MOLBSzListPush(&l.p, text.c_str()), 0);
	EXPECT_EQ(l.p->cbSize, 512);
	EXPECT_EQ(l.p->cbFree, 0);
	EXPECT_EQ(l.p->offItems[0], 28);
	ASSERT_EQ(MOLBSzListPush(&l.p, ""), 1);
	EXPECT_EQ(l.p->cbSize, 1024);
	EXPECT_EQ(Items(l.p), (std::vector<std::string>{text, ""}));
	ExpectConsistent(l.p);
}

TEST(StringList, InsertBeyondTheEndAddsFillers)
{
	List l;
	EXPECT_EQ(MOLBSzListInsert(&l.p, 5, "x"), 5);
	EXPECT_EQ(l.p->cItems, 6);
	for (int i = 0; i < 5; i++) {
		EXPECT_STREQ(SzMOLBSzListGet(l.p, i), "");
		EXPECT_EQ(l.p->offItems[i], l.p->offEmpty);
	}
	EXPECT_EQ(l.p->cbFree, 488 - 6 * 4 - 2);
	// Fillers never match, not even the empty text.
	EXPECT_EQ(MOLBSzListFind(l.p, ""), -1);
	EXPECT_EQ(MOLBSzListFind(l.p, "x"), 5);
	// Inside the list an insert moves the items up.
	EXPECT_EQ(MOLBSzListInsert(&l.p, 1, "y"), 1);
	EXPECT_EQ(Items(l.p), (std::vector<std::string>{"", "y", "", "", "", "", "x"}));
	EXPECT_EQ(MOLBSzListUnshift(&l.p, "z"), 0);
	EXPECT_STREQ(SzMOLBSzListGet(l.p, 0), "z");
	ExpectConsistent(l.p);
}

TEST(StringList, FarIndexNeedsSeveralDoublings)
{
	List l;
	// 300 items need 24 + 1200 + 2 bytes: two doublings of 512.
	EXPECT_EQ(MOLBSzListInsert(&l.p, 299, "a"), 299);
	EXPECT_EQ(l.p->cbSize, 2048);
	EXPECT_EQ(l.p->cItems, 300);
	ExpectConsistent(l.p);
}

TEST(StringList, GrowthBeyondA32BitBlockIsRefused)
{
	List l;
	MOLBSzListPush(&l.p, "kept");
	MOLBSZLIST *before = l.p;
	// Each filler costs 4 bytes: the need of these indexes overflows 32 bits.
	for (int32_t index : {0x7FFFFFFF, 0x40000000, 0x20000000}) {
		MOLBErrorSet(0);
		EXPECT_EQ(MOLBSzListInsert(&l.p, index, "x"), -1) << index;
		EXPECT_EQ(MOLBErrorGet(), 0x0200);
		EXPECT_EQ(l.p, before);
		EXPECT_EQ(Items(l.p), std::vector<std::string>{"kept"});
	}
	ExpectConsistent(l.p);
}

TEST(StringList, AddingItsOwnStringSurvivesTheMove)
{
	List l;
	std::string longText(300, 'q');
	MOLBSzListPush(&l.p, longText.c_str());
	MOLBSzListPush(&l.p, "short");
	// Pushing item 0 again does not fit: the block moves while the text lies in it.
	MOLBSZLIST *before = l.p;
	EXPECT_EQ(MOLBSzListPush(&l.p, SzMOLBSzListGet(l.p, 0)), 2);
	EXPECT_NE(l.p, before);
	EXPECT_EQ(SzMOLBSzListGet(l.p, 2), longText);

	// The same for a set that must grow the block.
	while (l.p->cbFree > 250)
		MOLBSzListPush(&l.p, "filler text");
	before = l.p;
	EXPECT_EQ(MOLBSzListSet(&l.p, 1, SzMOLBSzListGet(l.p, 0)), 1);
	EXPECT_NE(l.p, before);
	EXPECT_EQ(SzMOLBSzListGet(l.p, 1), longText);

	// A shorter set from inside its own string overlaps it.
	MOLBSzListSet(&l.p, 1, SzMOLBSzListGet(l.p, 1) + 290);
	EXPECT_EQ(SzMOLBSzListGet(l.p, 1), std::string(10, 'q'));
	ExpectConsistent(l.p);
}

TEST(StringList, SortedByBytes)
{
	List l;
	l.p->sortMode = 1;
	MOLBSzListPush(&l.p, "b");
	MOLBSzListPush(&l.p, "d");
	EXPECT_EQ(MOLBSzListPush(&l.p, "c"), 1);
	// The index is ignored in a sorted list.
	EXPECT_EQ(MOLBSzListInsert(&l.p, 7, "a"), 0);
	EXPECT_EQ(MOLBSzListUnshift(&l.p, "e"), 4);
	const char *oldB = SzMOLBSzListGet(l.p, 1);
	// An equal text goes before the equal item the search lands on.
	EXPECT_EQ(MOLBSzListPush(&l.p, "b"), 1);
	EXPECT_NE(SzMOLBSzListGet(l.p, 1), oldB);
	EXPECT_EQ(SzMOLBSzListGet(l.p, 2), oldB);
	EXPECT_EQ(Items(l.p), (std::vector<std::string>{"a", "b", "b", "c", "d", "e"}));

	EXPECT_EQ(MOLBSzListFind(l.p, "d"), 4);
	EXPECT_EQ(MOLBSzListFind(l.p, "bb"), -1);
	MOLBErrorSet(0);
	EXPECT_EQ(MOLBSzListCaseFind(l.p, "d"), -1);
	EXPECT_EQ(MOLBErrorGet(), 0x0D00);

	// A set re-sorts and answers where the new text now stands.
	EXPECT_EQ(MOLBSzListSet(&l.p, 0, "cc"), 3);
	EXPECT_EQ(Items(l.p), (std::vector<std::string>{"b", "b", "c", "cc", "d", "e"}));
	EXPECT_EQ(MOLBSzListSet(&l.p, 5, "a"), 0);
	EXPECT_EQ(Items(l.p), (std::vector<std::string>{"a", "b", "b", "c", "cc", "d"}));
	ExpectConsistent(l.p);
}

TEST(StringList, SortedIgnoringCase)
{
	List l;
	l.p->sortMode = 16;
	for (const char *s : {"guest", "ADMIN", "Bob", "alice"})
		MOLBSzListPush(&l.p, s);
	EXPECT_EQ(Items(l.p), (std::vector<std::string>{"ADMIN", "alice", "Bob", "guest"}));
	// An equal name goes before the one the search lands on: the two stand together.
	EXPECT_EQ(MOLBSzListPush(&l.p, "admin"), 0);
	EXPECT_EQ(Items(l.p), (std::vector<std::string>{"admin", "ADMIN", "alice", "Bob", "guest"}));
	for (const char *s : {"ADMIN", "admin", "Admin"}) {
		int32_t i = MOLBSzListCaseFind(l.p, s);
		EXPECT_TRUE(i == 0 || i == 1) << s;
	}
	EXPECT_EQ(MOLBSzListCaseFind(l.p, "BOB"), 3);
	EXPECT_EQ(MOLBSzListCaseFind(l.p, "carol"), -1);
	MOLBErrorSet(0);
	EXPECT_EQ(MOLBSzListFind(l.p, "Bob"), -1);
	EXPECT_EQ(MOLBErrorGet(), 0x0D00);

	// A set re-sorts by the collator and answers where the new name stands.
	EXPECT_EQ(MOLBSzListSet(&l.p, 4, "AARON"), 0);
	EXPECT_EQ(Items(l.p), (std::vector<std::string>{"AARON", "admin", "ADMIN", "alice", "Bob"}));
	EXPECT_EQ(MOLBSzListSet(&l.p, 0, "zed"), 4);
	EXPECT_EQ(Items(l.p), (std::vector<std::string>{"admin", "ADMIN", "alice", "Bob", "zed"}));
	ExpectConsistent(l.p);
}

TEST(StringList, IgnoringCaseFollowsTheCollatorNotTheBytes)
{
	List l;
	l.p->sortMode = 16;
	for (const char *s : {"f", "\xc3\xa9" /* e acute */, "e", "Zoe"})
		MOLBSzListPush(&l.p, s);
	EXPECT_EQ(Items(l.p), (std::vector<std::string>{"e", "\xc3\xa9", "f", "Zoe"}));
	// Upper-casing sharp s gives SS.
	MOLBSzListPush(&l.p, "stra\xc3\x9f" "e");
	EXPECT_GE(MOLBSzListCaseFind(l.p, "STRASSE"), 0);

	// An unsorted list scans with the same comparison, passing fillers over.
	List u;
	MOLBSzListInsert(&u.p, 2, "Stra\xc3\x9f" "e");
	EXPECT_EQ(MOLBSzListCaseFind(u.p, "strasse"), 2);
	EXPECT_EQ(MOLBSzListCaseFind(u.p, ""), -1);
	// Invalid UTF-8 cannot be compared: the search stops as a miss, nothing breaks.
	EXPECT_GE(MOLBSzListPush(&l.p, "\xff\xfe"), 0);
	EXPECT_EQ(l.p->cItems, 6);
	MOLBErrorSet(0);
	EXPECT_EQ(MOLBSzListCaseFind(u.p, "\xff"), -1);
	EXPECT_EQ(MOLBErrorGet(), 0x8000);
}

TEST(StringList, BinarySearchGivesTheInsertionPoint)
{
	List l;
	l.p->sortMode = 1;
	EXPECT_EQ(MOLBSzListBinarySearch(l.p, -1, 0, "x", 0), -1);
	for (const char *s : {"b", "d", "f"})
		MOLBSzListPush(&l.p, s);
	struct Row {
		const char *text;
		int32_t result;
	} rows[] = {{"a", ~0}, {"b", 0}, {"c", ~1}, {"d", 1}, {"e", ~2}, {"f", 2}, {"g", ~3}};
	for (const Row &r : rows)
		EXPECT_EQ(MOLBSzListBinarySearch(l.p, 2, 0, r.text, 0), r.result) << r.text;
	MOLBErrorSet(0);
	EXPECT_EQ(MOLBSzListBinarySearch(l.p, 3, 0, "b", 0), -1);
	EXPECT_EQ(MOLBErrorGet(), 0x0D00);

	// A comparison that fails ends the search as a miss at the current lowest index.
	List c;
	for (const char *s : {"a", "b", "\xff", "d", "e"})
		MOLBSzListPush(&c.p, s);
	c.p->sortMode = 16;
	EXPECT_EQ(MOLBSzListBinarySearch(c.p, 4, 0, "e", 1), ~0);
	EXPECT_EQ(MOLBSzListBinarySearch(c.p, 4, 1, "e", 1), ~1);
	EXPECT_EQ(MOLBSzListBinarySearch(c.p, 1, 0, "b", 1), 1);
}

TEST(StringList, SetInPlaceOrAsANewCopy)
{
	List l;
	MOLBSzListPush(&l.p, "hello");
	MOLBSzListPush(&l.p, "x");
	char *before = SzMOLBSzListGet(l.p, 0);
	int32_t freeBefore = l.p->cbFree;
	EXPECT_EQ(MOLBSzListSet(&l.p, 0, "hi"), 0);
	EXPECT_EQ(SzMOLBSzListGet(l.p, 0), before);
	EXPECT_EQ(l.p->cbFree, freeBefore);
	EXPECT_EQ(MOLBSzListSet(&l.p, 0, "ho"), 0); // as long as the old: still in place
	EXPECT_EQ(SzMOLBSzListGet(l.p, 0), before);
	EXPECT_EQ(l.p->cbFree, freeBefore);
	EXPECT_EQ(MOLBSzListSet(&l.p, 0, "longer text"), 0);
	EXPECT_NE(SzMOLBSzListGet(l.p, 0), before);
	EXPECT_EQ(l.p->cbFree, freeBefore - 12);
	EXPECT_EQ(Items(l.p), (std::vector<std::string>{"longer text", "x"}));

	// Longer than the free space: the block expands.
	std::string big(600, 'z');
	EXPECT_EQ(MOLBSzListSet(&l.p, 1, big.c_str()), 1);
	EXPECT_EQ(l.p->cbSize, 1024); // one doubling: the dead "hello" is dropped
	EXPECT_EQ(Items(l.p), (std::vector<std::string>{"longer text", big}));
	ExpectConsistent(l.p);
}

TEST(StringList, RemoveShiftPop)
{
	List l;
	MOLBSzListPush(&l.p, "only");
	int32_t freeBefore = l.p->cbFree;
	EXPECT_STREQ(SzMOLBSzListRemove(l.p, 0), "only");
	EXPECT_EQ(l.p->cItems, 0);
	EXPECT_EQ(l.p->cbFree, freeBefore + 4); // the string bytes stay taken

	MOLBErrorSet(0);
	EXPECT_EQ(SzMOLBSzListRemove(l.p, 0), nullptr);
	EXPECT_EQ(MOLBErrorGet(), 0x0D00);
	MOLBErrorSet(0);
	EXPECT_EQ(SzMOLBSzListPop(l.p), nullptr);
	EXPECT_EQ(MOLBErrorGet(), 0x0D00);
	MOLBErrorSet(0);
	EXPECT_EQ(SzMOLBSzListShift(l.p), nullptr);
	EXPECT_EQ(MOLBErrorGet(), 0x0D00);

	for (const char *s : {"a", "b", "c", "d"})
		MOLBSzListPush(&l.p, s);
	EXPECT_STREQ(SzMOLBSzListShift(l.p), "a");
	EXPECT_STREQ(SzMOLBSzListPop(l.p), "d");
	EXPECT_STREQ(SzMOLBSzListRemove(l.p, 1), "c");
	EXPECT_EQ(Items(l.p), std::vector<std::string>{"b"});
	ExpectConsistent(l.p);
}

TEST(StringList, ExpandAndClearCompact)
{
	List l;
	for (const char *s : {"one", "two", "three"})
		MOLBSzListPush(&l.p, s);
	MOLBSzListInsert(&l.p, 4, "five");
	SzMOLBSzListRemove(l.p, 1);
	l.p->sortMode = 16;
	MOLBSZLIST *grown = MOLBSzListExpand(l.p);
	ASSERT_NE(grown, nullptr);
	l.p = grown;
	EXPECT_EQ(l.p->cbSize, 1024);
	EXPECT_EQ(l.p->sortMode, 16);
	EXPECT_EQ(Items(l.p), (std::vector<std::string>{"one", "three", "", "five"}));
	// Only live strings are carried over; the filler points to the new empty byte.
	EXPECT_EQ(l.p->cbFree, 1024 - 24 - 4 * 4 - 4 - 6 - 5);
	EXPECT_EQ(l.p->offItems[2], 1023);
	ExpectConsistent(l.p);

	EXPECT_EQ(MOLBSzListClear(l.p), l.p);
	EXPECT_EQ(l.p->cItems, 0);
	EXPECT_EQ(l.p->cbFree, 1000);
	EXPECT_EQ(l.p->offTop, 1024);
	EXPECT_EQ(l.p->cbSize, 1024);
	EXPECT_EQ(l.p->sortMode, 16);
	EXPECT_EQ(MOLBSzListClear(nullptr), nullptr);
}

TEST(StringList, OutOfMemoryKeepsTheCallersList)
{
	List l;
	std::string text(400, 'a');
	MOLBSzListPush(&l.p, text.c_str());
	MOLBSZLIST *before = l.p;
	MOLBFaultSimSet(MOLB_FAULT_ALLOC, 1, 12, 1);
	MOLBErrorSet(0);
	EXPECT_EQ(MOLBSzListPush(&l.p, text.c_str()), -1);
	EXPECT_EQ(MOLBErrorGet(), 0x0200);
	EXPECT_EQ(l.p, before);
	EXPECT_EQ(Items(l.p), std::vector<std::string>{text});

	MOLBFaultSimSet(MOLB_FAULT_ALLOC, 1, 12, 1);
	EXPECT_EQ(MOLBSzListSet(&l.p, 0, (text + text).c_str()), -1);
	EXPECT_EQ(MOLBErrorGet(), 0x0200);
	EXPECT_EQ(l.p, before);

	MOLBFaultSimSet(MOLB_FAULT_ALLOC, 1, 12, 1);
	EXPECT_EQ(MOLBSzListExpand(l.p), nullptr);
	EXPECT_EQ(Items(l.p), std::vector<std::string>{text});

	MOLBFaultSimSet(MOLB_FAULT_ALLOC, 1, 12, 1);
	EXPECT_EQ(PslMOLBSzListAlloc(0), nullptr);
	EXPECT_EQ(MOLBErrorGet(), 0x0200);
	MOLBFaultSimReset();
}

TEST(StringList, BadParametersChangeNothing)
{
	List l;
	MOLBSzListPush(&l.p, "a");
	MOLBSZLIST *none = nullptr;
	struct Row {
		const char *what;
		int32_t result;
	};
	const Row rows[] = {
		{"insert, no address", MOLBSzListInsert(nullptr, 0, "x")},
		{"insert, no list", MOLBSzListInsert(&none, 0, "x")},
		{"insert, no text", MOLBSzListInsert(&l.p, 0, nullptr)},
		{"insert, negative index", MOLBSzListInsert(&l.p, -1, "x")},
		{"push, no address", MOLBSzListPush(nullptr, "x")},
		{"push, no list", MOLBSzListPush(&none, "x")},
		{"unshift, no list", MOLBSzListUnshift(&none, "x")},
		{"set, no address", MOLBSzListSet(nullptr, 0, "x")},
		{"set, no list", MOLBSzListSet(&none, 0, "x")},
		{"set, no text", MOLBSzListSet(&l.p, 0, nullptr)},
		{"set, index count", MOLBSzListSet(&l.p, 1, "x")},
		{"set, negative index", MOLBSzListSet(&l.p, -1, "x")},
		{"find, no list", MOLBSzListFind(nullptr, "x")},
		{"find, no text", MOLBSzListFind(l.p, nullptr)},
		{"case find, no list", MOLBSzListCaseFind(nullptr, "x")},
		{"search, no list", MOLBSzListBinarySearch(nullptr, 0, 0, "x", 0)},
	};
	for (const Row &r : rows)
		EXPECT_EQ(r.result, -1) << r.what;
	EXPECT_EQ(none, nullptr);
	EXPECT_EQ(Items(l.p), std::vector<std::string>{"a"});

	struct Null {
		const char *what;
		char *result;
	};
	MOLBErrorSet(0);
	const Null nulls[] = {
		{"get, index count", SzMOLBSzListGet(l.p, 1)},
		{"get, negative", SzMOLBSzListGet(l.p, -1)},
		{"get, no list", SzMOLBSzListGet(nullptr, 0)},
		{"remove, no list", SzMOLBSzListRemove(nullptr, 0)},
		{"pop, no list", SzMOLBSzListPop(nullptr)},
		{"expand, no list", reinterpret_cast<char *>(MOLBSzListExpand(nullptr))},
	};
	for (const Null &n : nulls)
		EXPECT_EQ(n.result, nullptr) << n.what;
	EXPECT_EQ(MOLBErrorGet(), 0x0D00);
	MOLBSzListFree(nullptr);
}

TEST(StringList, UnsortedFindScansForTheFirstEqualItem)
{
	List l;
	for (const char *s : {"b", "a", "", "a"})
		MOLBSzListPush(&l.p, s);
	MOLBErrorSet(0);
	EXPECT_EQ(MOLBSzListFind(l.p, "a"), 1);
	EXPECT_EQ(MOLBSzListFind(l.p, ""), 2); // a real empty item is no filler
	EXPECT_EQ(MOLBSzListFind(l.p, "c"), -1);
	EXPECT_EQ(MOLBErrorGet(), 0); // a miss sets no code
}

} // namespace
