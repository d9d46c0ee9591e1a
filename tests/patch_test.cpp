// Patch records and the resize plan: lookups by name and the lending of erase blocks.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "patch.h"
#include "flash_package.h"
#include "testkit.h"

namespace {

constexpr uint32_t kBlock = 0x20000;

using testkit::flash::Logged;

PATCHINFO Record(const char *part, const char *file, uint32_t start, uint32_t blocks, int balance)
{
	return PATCHINFO{part, file, start, 0, blocks * kBlock, balance, 0, 0};
}

// The standard layout on a flash of 128 KiB blocks: RedBoot 2, zImage 8, rd.gz 16,
// AllLib.tgz 40, vendor 1, zepacfg 1, RedBoot Config 1, FIS Directory 1 blocks.
std::vector<PATCHINFO> Standard(int zImage, int rd, int allLib)
{
	std::vector<PATCHINFO> t = {
		Record("RedBoot", "RedBoot.msys", 0, 2, 1),
		Record("zImage", "zImage", 2 * kBlock, 8, zImage),
		Record("rd.gz", "rd.bin", 10 * kBlock, 16, rd),
		Record("AllLib.tgz", "AllLib.tgz", 26 * kBlock, 40, allLib),
		Record("vendor", "vendor", 66 * kBlock, 1, 0),
		Record("zepacfg", "zepacfg", 67 * kBlock, 1, 0),
		Record("RedBoot Config", "RedBoot Config", 68 * kBlock, 1, 0),
		Record("FIS Directory", "FIS Directory", 69 * kBlock, 1, 0),
		PATCHINFO{},
	};
	return t;
}

struct Place {
	uint32_t start, size;
	int balance, adjust, need;
	bool operator==(const Place &) const = default;
};

std::vector<Place> Places(const std::vector<PATCHINFO> &t)
{
	std::vector<Place> out;
	for (const PATCHINFO &r : t) {
		if (r.part)
			out.push_back({r.start, r.size, r.balance, r.adjust, (int)r.fneedupdate});
	}
	return out;
}

class Resize : public ::testing::Test {
protected:
	void SetUp() override { gEraseBlockSize = kBlock; }
	testkit::Syslog log;
};

TEST(PatchLookup, EntryByNameIgnoresCaseAndReadsFullSixteenBytes)
{
	FISENTRY e[3] = {};
	strcpy(e[0].name, "zImage");
	memcpy(e[1].name, "ABCDEFGHIJKLMNOP", 16); // no NUL inside the field
	strcpy(e[2].name, "ZIMAGE");
	EXPECT_EQ(GetIdxByName("zimage", e, 3), 0); // the first match wins
	EXPECT_EQ(GetIdxByName("abcdefghijklmnop", e, 3), 1);
	EXPECT_EQ(GetIdxByName("ABCDEFGHIJKLMNO", e, 3), -1);
	EXPECT_EQ(GetIdxByName("ZIMAGE", e + 1, 1), -1);

	testkit::Syslog log;
	EXPECT_EQ(GetIdxByName("rd.gz", e, 3), -1);
	EXPECT_EQ(GetIdxByName(nullptr, e, 3), -1);
	EXPECT_EQ(GetIdxByName("rd.gz", nullptr, 3), -1);
	EXPECT_EQ(Logged(log), (std::vector<std::string>{
		"GetIdxByName(L): unknown partition name [rd.gz]",
		"GetIdxByName(L): parameter error",
		"GetIdxByName(L): parameter error",
	}));
}

TEST(PatchLookup, FixedPartitionsAndNeedForResize)
{
	for (const char *fixed : {"zepacfg", "VENDOR", "RedBoot Config", "fis directory"})
		EXPECT_EQ(UPDTIsFixedPartition(fixed), 1) << fixed;
	for (const char *free : {"RedBoot", "zImage", "rd.gz", "AllLib.tgz", "RedBoot Config ", ""})
		EXPECT_EQ(UPDTIsFixedPartition(free), 0) << free;
	EXPECT_EQ(UPDTIsFixedPartition(nullptr), 0);

	auto t = Standard(0, 0, 0);
	EXPECT_EQ(UPDTNeedResize(t.data(), 8), 0);
	t[7].balance = -1;
	EXPECT_EQ(UPDTNeedResize(t.data(), 8), 1);
	EXPECT_EQ(UPDTNeedResize(t.data(), 7), 0); // only the first n records count
}

TEST_F(Resize, OneBlockForZImageFromAllLibMovesTheRunBetween)
{
	auto t = Standard(-1, 2, 5);
	ASSERT_EQ(ErrUPDTAdjustPartitionSize(t.data(), 8), 0);
	std::vector<Place> want = {
		{0, 2 * kBlock, 1, 0, 0},                      // RedBoot: never a donor, untouched
		{2 * kBlock, 9 * kBlock, 0, 1, 1},             // zImage keeps its start, grows
		{11 * kBlock, 16 * kBlock, 2, 0, 1},           // rd.gz moves up one block
		{27 * kBlock, 39 * kBlock, 4, -1, 1},          // AllLib.tgz moves up and shrinks
		{66 * kBlock, kBlock, 0, 0, 0},
		{67 * kBlock, kBlock, 0, 0, 0},
		{68 * kBlock, kBlock, 0, 0, 0},
		{69 * kBlock, kBlock, 0, 0, 0},
	};
	EXPECT_EQ(Places(t), want);
	EXPECT_TRUE(Logged(log).empty());
}

TEST_F(Resize, BlocksComeOneAtATimeFromTheRichestEarlierDonor)
{
	// rd.gz needs three blocks; zImage and AllLib.tgz have two each: the earlier gives
	// first, then the donor is chosen again before every block.
	auto t = Standard(2, -3, 2);
	t[0].balance = 9; // the boot loader is richest but never lends
	ASSERT_EQ(ErrUPDTAdjustPartitionSize(t.data(), 8), 0);
	EXPECT_EQ(t[0].adjust, 0);
	EXPECT_EQ(t[1].adjust, -2); // zImage gave blocks 1 and 3
	EXPECT_EQ(t[2].adjust, 3);
	EXPECT_EQ(t[3].adjust, -1);
	EXPECT_EQ(t[1].size, 6 * kBlock);
	EXPECT_EQ(t[2].start, 8 * kBlock);
	EXPECT_EQ(t[2].size, 19 * kBlock);
	EXPECT_EQ(t[3].start, 27 * kBlock);
	EXPECT_EQ(t[3].size, 39 * kBlock);
	EXPECT_EQ(t[3].start + t[3].size, 66 * kBlock); // the run keeps its end
}

TEST_F(Resize, BootLoaderMayReceive)
{
	auto t = Standard(0, 0, 3);
	t[0].balance = -1;
	ASSERT_EQ(ErrUPDTAdjustPartitionSize(t.data(), 8), 0);
	EXPECT_EQ(Places(t)[0], (Place{0, 3 * kBlock, 0, 1, 1}));
	EXPECT_EQ(Places(t)[1], (Place{3 * kBlock, 8 * kBlock, 0, 0, 1})); // moved, so rewritten
	EXPECT_EQ(Places(t)[3], (Place{27 * kBlock, 39 * kBlock, 2, -1, 1}));
}

TEST_F(Resize, RefusedPlansLeaveTheRecordsAsTheyWere)
{
	struct Case {
		const char *name;
		std::vector<PATCHINFO> table;
		std::string message;
	};
	auto poor = Standard(-2, 1, 0); // one block short: none of it may stay moved
	auto fixed = Standard(3, 3, 3);
	fixed[5].balance = -1; // zepacfg cannot grow, though donors have room
	// vendor (fixed) lies between zImage and rd.gz: zImage cannot grow into it.
	std::vector<PATCHINFO> gap = {
		Record("RedBoot", "RedBoot.msys", 0, 2, 0),
		Record("zImage", "zImage", 2 * kBlock, 2, -1),
		Record("vendor", "vendor", 4 * kBlock, 1, 0),
		Record("rd.gz", "rd.bin", 5 * kBlock, 4, 2),
		PATCHINFO{},
	};
	// rd.gz lies before zImage on this flash: growing zImage runs off the end.
	std::vector<PATCHINFO> order = {
		Record("zImage", "zImage", 4 * kBlock, 2, -1),
		Record("rd.gz", "rd.bin", 0, 4, 2),
		PATCHINFO{},
	};
	std::vector<Case> cases = {
		{"no donor above 0", poor, "ErrUPDTAdjustPartitionSize(L): negative balance"},
		{"fixed partition grows", fixed,
		 "ErrUPDTAdjustPartitionSize(L): fixed partition [zepacfg] lacks 1 blocks"},
		{"overlap", gap, "ErrUPDTAdjustPartitionSize(L): partition [vendor] overlaps [zImage]"},
		{"outside", order,
		 "ErrUPDTAdjustPartitionSize(L): partition [zImage] 0x00080000+0x00060000 lies outside the flash"},
	};
	for (Case &c : cases) {
		log.Clear();
		auto before = Places(c.table);
		int n = (int)c.table.size() - 1;
		EXPECT_EQ(ErrUPDTAdjustPartitionSize(c.table.data(), n), -1) << c.name;
		EXPECT_EQ(Places(c.table), before) << c.name;
		EXPECT_EQ(Logged(log), std::vector<std::string>{c.message}) << c.name;
	}
}

} // namespace
