/*
 * Tests ZEPAListDBPack and ZEPAListDBUnpack, which turn a MOLBSZLIST block into a flat record and
 * back. The tests read the record's header at fixed offsets: size at 0, item count at 4, free
 * counter at 8, sort mode at 12, top of the string area at 16, the shared empty string at 20 and
 * item offsets from 24. Unpack must refuse bad arguments with MOLB_ERR_BAD_PARAM and damaged
 * records with MOLB_ERR_MALFORMED, and its result must change like any list.
 */
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "molb_error.h"
#include "molb_list.h"
#include "zepa_list_db.h"

namespace {

std::vector<std::string> Items(MOLBSZLIST *p)
{
	std::vector<std::string> v;
	for (int32_t i = 0; i < p->cItems; i++)
		v.push_back(SzMOLBSzListGet(p, i));
	return v;
}

// memcpy reads the field at any alignment.
int32_t At(const void *record, int32_t off)
{
	int32_t v;
	memcpy(&v, static_cast<const char *>(record) + off, 4);
	return v;
}

void Put(void *record, int32_t off, int32_t v)
{
	memcpy(static_cast<char *>(record) + off, &v, 4);
}

// A stored list of a reserved section: its name, then its lines, one of them empty.
MOLBSZLIST *GlobalSection()
{
	MOLBSZLIST *p = PslMOLBSzListAlloc(512);
	for (const char *line : {"global", "# the box's own settings", "workgroup = ZEPAGROUP", "",
	                         "security = user"})
		EXPECT_GE(MOLBSzListPush(&p, line), 0);
	return p;
}

TEST(ListDb, EmptyListPacksIntoItsBlockImage)
{
	MOLBSZLIST *p = PslMOLBSzListAlloc(512);
	void *rec = ZEPAListDBPack(p, p->cbSize);
	ASSERT_NE(rec, nullptr);
	EXPECT_EQ(At(rec, 0), 512);
	EXPECT_EQ(At(rec, 4), 0);
	// An empty 512-byte list has no strings, so top equals the size and the shared empty string is
	// the last byte, 511.
	EXPECT_EQ(At(rec, 16), 512);
	EXPECT_EQ(At(rec, 20), 511);
	EXPECT_EQ(static_cast<char *>(rec)[511], '\0');

	MOLBSZLIST *back = ZEPAListDBUnpack(rec, 512);
	ASSERT_NE(back, nullptr);
	EXPECT_EQ(back->cItems, 0);
	EXPECT_GE(MOLBSzListPush(&back, "[printers]"), 0);
	EXPECT_EQ(Items(back), std::vector<std::string>{"[printers]"});
	free(rec);
	MOLBSzListFree(back);
	MOLBSzListFree(p);
}

TEST(ListDb, RoundTripKeepsItemsSortModeAndOffsets)
{
	MOLBSZLIST *p = GlobalSection();
	SzMOLBSzListRemove(p, 1); // the removed string's bytes stay in the record
	MOLBSzListSet(&p, 2, ""); // an item that is the shared empty string
	p->sortMode = MOLB_SZLIST_SORTED_NOCASE;
	void *rec = ZEPAListDBPack(p, p->cbSize);
	ASSERT_NE(rec, nullptr);
	// The packed record is the list block byte for byte.
	EXPECT_EQ(memcmp(rec, p, p->cbSize), 0);
	const int32_t size = At(rec, 0), top = At(rec, 16);
	for (int32_t i = 0; i < At(rec, 4); i++) {
		// Every item offset must lie in the string area, from top up to size - 1.
		EXPECT_GE(At(rec, 24 + 4 * i), top);
		EXPECT_LE(At(rec, 24 + 4 * i), size - 1);
	}

	// the record read back from an odd address, as a database may hand it over
	std::vector<char> shifted(size + 1);
	// Copying one byte in forces Unpack to read its fields from an unaligned address.
	memcpy(shifted.data() + 1, rec, size);
	MOLBSZLIST *back = ZEPAListDBUnpack(shifted.data() + 1, size);
	ASSERT_NE(back, nullptr);
	EXPECT_EQ(Items(back), Items(p));
	EXPECT_EQ(back->sortMode, MOLB_SZLIST_SORTED_NOCASE);
	EXPECT_EQ(back->cbFree, p->cbFree);
	// and it changes like any list
	EXPECT_GE(MOLBSzListPush(&back, std::string(2000, 'x').c_str()), 0);
	EXPECT_EQ(back->cItems, p->cItems + 1);
	free(rec);
	MOLBSzListFree(back);
	MOLBSzListFree(p);
}

TEST(ListDb, BadArgumentsAreRefused)
{
	MOLBSZLIST *p = PslMOLBSzListAlloc(512);
	struct {
		MOLBSZLIST *list;
		int32_t cb;
	} packs[] = {{nullptr, 512}, {p, 0}, {p, -1}, {p, 511}, {p, 1024}};
	for (auto &c : packs) {
		MOLBErrorSet(0);
		EXPECT_EQ(ZEPAListDBPack(c.list, c.cb), nullptr) << c.cb;
		EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
	}
	MOLBErrorSet(0);
	EXPECT_EQ(ZEPAListDBUnpack(nullptr, 512), nullptr);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
	EXPECT_EQ(ZEPAListDBUnpack(p, 0), nullptr);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
	MOLBSzListFree(p);
}

// A damaged record is refused, never turned into a list that reaches past its block.
TEST(ListDb, DamagedRecordIsRefused)
{
	MOLBSZLIST *p = GlobalSection();
	const int32_t size = p->cbSize;
	std::vector<char> good(size);
	memcpy(good.data(), p, size);
	MOLBSzListFree(p);
	// The record's own count and top let the cases aim at its real last item and string area.
	const int32_t count = At(good.data(), 4), top = At(good.data(), 16);

	struct Case {
		const char *what;
		int32_t off;
		int32_t value;
		int32_t cb;
	} cases[] = {
		{"size field other than the length", 0, size + 4, size},
		{"length other than the size field", -1, 0, size - 1},
		{"shorter than a list block", 0, 100, 100},
		{"negative count", 4, -1, size},
		{"count beyond the block", 4, 0x3fffffff, size},
		{"item array over the strings", 4, (top - 24) / 4 + 1, size},
		{"free counter that disagrees", 8, 7, size},
		{"unknown sort mode", 12, 2, size},
		{"top beyond the block", 16, size + 1, size},
		{"top inside the item array", 16, 24, size},
		{"empty string elsewhere", 20, size - 2, size},
		{"item before top", 24, top - 1, size},
		{"item past the end", 24 + 4 * (count - 1), size, size},
		{"negative item", 28, -24, size},
		{"last byte not NUL", -2, 0, size},
		{"two items on one string", 24, At(good.data(), 28), size},
	};
	for (const Case &c : cases) {
		// Each case damages a fresh copy of the good record. Offset -1 changes only the length
		// passed, and -2 overwrites the final NUL.
		std::vector<char> bad = good;
		if (c.off >= 0)
			Put(bad.data(), c.off, c.value);
		if (c.off == -2)
			bad[size - 1] = 'x';
		MOLBErrorSet(0);
		EXPECT_EQ(ZEPAListDBUnpack(bad.data(), c.cb), nullptr) << c.what;
		EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_MALFORMED) << c.what;
	}
}

} // namespace
