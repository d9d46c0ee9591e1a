#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fault_sim.h"
#include "molb_error.h"
#include "molb_hash.h"
#include "molb_list.h"
#include "testkit.h"

namespace {

struct Hash {
	MOLBSZHASH *p;
	explicit Hash(int32_t capacity = 0) : p(MOLBSzHashAlloc(capacity)) {}
	~Hash() { MOLBSzHashFree(p); }
	Hash(const Hash &) = delete;
	Hash &operator=(const Hash &) = delete;
};

const char *At(const MOLBSZHASH *p, int32_t off)
{
	return reinterpret_cast<const char *>(p) + off;
}

// Bucket i as text: "" when empty, "-" for a deleted marker, else the key.
std::string Bucket(const MOLBSZHASH *p, int32_t i)
{
	const MOLBSZHASHPAIR &b = p->buckets[i];
	if (b.offKey == 0)
		return b.offValue == 0 ? "" : "-";
	return At(p, b.offKey);
}

std::string Output(MOLBSZHASH *p, const char *section, const char *format)
{
	char *text = nullptr;
	size_t size = 0;
	FILE *f = open_memstream(&text, &size);
	int32_t r = MOLBSzHashToFile(f, section, p, format);
	fclose(f);
	std::string out = r == 0 ? std::string(text, size) : "<failed>";
	free(text);
	return out;
}

// Home buckets worked out by hand: the bytes as little-endian 32-bit words, the last
// one padded with zero bytes, summed modulo 2^32, then modulo the bucket count.
TEST(StringHash, HomeBucketsByHand)
{
	struct Row {
		const char *key;
		int32_t bucket; // in a fresh 31-bucket table
	} rows[] = {
		{"", 0},
		{"a", 4},                  // 0x61 = 97 = 3 x 31 + 4
		{"abcd", 13},              // 0x64636261 = 1684234849 = 54330156 x 31 + 13
		{"abcde", 21},             // + 0x65: 1684234950 = 54330159 x 31 + 21
		{"path", 25},              // 0x68746170 = 1752457584
		{"\xff\xff\xff\xff\xff", 6}, // 0xFFFFFFFF + 0xFF wraps to 0xFE = 254
	};
	for (const Row &r : rows) {
		Hash h;
		EXPECT_EQ(MOLBSzHashSetValue(&h.p, r.key, "v"), r.bucket) << r.key;
	}
}

TEST(StringHash, FreshHashLayout)
{
	Hash h;
	ASSERT_NE(h.p, nullptr);
	EXPECT_EQ(h.p->cBuckets, 31);
	EXPECT_EQ(h.p->cbCapacity, 512);
	EXPECT_EQ(h.p->cbFree, 512);
	EXPECT_EQ(h.p->cKeys, 0);
	EXPECT_EQ(h.p->offNext, 20 + 8 * 31);
	EXPECT_EQ(sizeof(MOLBSZHASH), 20u);
	Hash big(1000);
	EXPECT_EQ(big.p->cbCapacity, 1000);

	MOLBErrorSet(0);
	EXPECT_EQ(MOLBSzHashAllocator(0, 100), nullptr);
	EXPECT_EQ(MOLBErrorGet(), 0x0D00);
	MOLBSZHASH *exact = MOLBSzHashAllocator(7, 0);
	ASSERT_NE(exact, nullptr);
	EXPECT_EQ(exact->cBuckets, 7);
	EXPECT_EQ(exact->cbCapacity, 0);
	// With no string area the first set grows it: 0 + 7 x need + need.
	EXPECT_EQ(MOLBSzHashSetValue(&exact, "k", "v"), ('k') % 7);
	EXPECT_EQ(exact->cbCapacity, 8 * 4);
	MOLBSzHashFree(exact);
}

TEST(StringHash, TwentyFifthKeyGrowsTo119Buckets)
{
	Hash h;
	for (int i = 0; i < 24; i++) {
		std::string k = "key" + std::to_string(i);
		ASSERT_GE(MOLBSzHashSetValue(&h.p, k.c_str(), "v"), 0);
		EXPECT_EQ(h.p->cBuckets, 31);
	}
	// 7 free of 31 is below a quarter: the table grows before the 25th key goes in.
	MOLBSZHASH *before = h.p;
	int32_t slot = MOLBSzHashSetValue(&h.p, "key24", "v");
	EXPECT_NE(h.p, before);
	EXPECT_EQ(h.p->cBuckets, 119);
	EXPECT_EQ(h.p->cKeys, 25);
	EXPECT_EQ(Bucket(h.p, slot), "key24");
	for (int i = 0; i < 25; i++) {
		std::string k = "key" + std::to_string(i);
		EXPECT_STREQ(SzMOLBSzHashGetValue(h.p, k.c_str()), "v") << k;
	}
}

TEST(StringHash, StringAreaGrowsFromTheAveragePair)
{
	Hash h;
	std::string value(40, 'v');
	for (int i = 10; i < 21; i++)
		MOLBSzHashSetValue(&h.p, std::to_string(i).c_str(), value.c_str());
	EXPECT_EQ(h.p->cbFree, 512 - 11 * 44);
	// free 28 <= need 44: 512 + (31 - 11) x trunc(512 / 11) + 44 = 512 + 920 + 44
	MOLBSzHashSetValue(&h.p, "21", value.c_str());
	EXPECT_EQ(h.p->cBuckets, 31);
	EXPECT_EQ(h.p->cbCapacity, 1476);
	EXPECT_EQ(h.p->cbFree, 1476 - 12 * 44);

	// An empty hash sizes it from the need alone: 512 + 31 x need + need.
	Hash empty;
	std::string big(600, 'b');
	MOLBSzHashSetValue(&empty.p, "k", big.c_str());
	EXPECT_EQ(empty.p->cbCapacity, 512 + 32 * 603);
}

// The string area grows when the need fills what is free, not only when it exceeds it.
TEST(StringHash, NeedThatFillsTheFreeSpaceGrowsIt)
{
	struct Row {
		size_t valueLength;
		int32_t capacity;
	} rows[] = {
		{508, 512},                  // need 511 < free 512
		{509, 512 + 31 * 512 + 512}, // need 512 = free 512
	};
	for (const Row &r : rows) {
		Hash h;
		MOLBSzHashSetValue(&h.p, "k", std::string(r.valueLength, 'v').c_str());
		EXPECT_EQ(h.p->cbCapacity, r.capacity) << r.valueLength;
		EXPECT_EQ(h.p->cBuckets, 31);
	}
}

// A table exactly a quarter empty keeps its buckets; below a quarter it grows.
TEST(StringHash, QuarterEmptyIsEnough)
{
	MOLBSZHASH *p = MOLBSzHashAllocator(8, 512);
	ASSERT_NE(p, nullptr);
	const char *keys[] = {"a", "b", "c", "d", "e", "f", "g", "h"};
	for (int i = 0; i < 7; i++)
		ASSERT_GE(MOLBSzHashSetValue(&p, keys[i], "v"), 0);
	EXPECT_EQ(p->cBuckets, 8); // the 7th set met 2 free of 8
	ASSERT_GE(MOLBSzHashSetValue(&p, keys[7], "v"), 0);
	EXPECT_EQ(p->cBuckets, 27); // the 8th met 1 of 8
	for (const char *k : keys)
		EXPECT_STREQ(SzMOLBSzHashGetValue(p, k), "v") << k;
	MOLBSzHashFree(p);
}

// In a full small table the only bucket without a key is the deleted home of the key
// being set, which the probing rule never gives back: the set still finds room.
TEST(StringHash, DeletedHomeAsTheOnlyFreeBucket)
{
	MOLBSZHASH *p = MOLBSzHashAllocator(4, 256);
	ASSERT_NE(p, nullptr);
	const char *keys[] = {"d", "a", "b", "c"}; // home buckets 0, 1, 2 and 3
	for (int i = 0; i < 4; i++)
		ASSERT_EQ(MOLBSzHashSetValue(&p, keys[i], keys[i]), i);
	ASSERT_STREQ(SzMOLBSzHashRemove(p, "c"), "c");
	EXPECT_EQ(MOLBSzHashSetValue(&p, "c", "again"), 3);
	EXPECT_EQ(p->cKeys, 4);
	EXPECT_EQ(p->cBuckets, 4);
	for (int i = 0; i < 3; i++)
		EXPECT_STREQ(SzMOLBSzHashGetValue(p, keys[i]), keys[i]);
	EXPECT_STREQ(SzMOLBSzHashGetValue(p, "c"), "again");
	MOLBSzHashFree(p);
}

TEST(StringHash, ReplaceInPlaceOrWithNewSpace)
{
	Hash h;
	int32_t slot = MOLBSzHashSetValue(&h.p, "path", "/volume1/public");
	int32_t freeBefore = h.p->cbFree;
	char *value = SzMOLBSzHashGetValue(h.p, "path");
	EXPECT_EQ(MOLBSzHashSetValue(&h.p, "path", "/volume1"), slot);
	EXPECT_EQ(SzMOLBSzHashGetValue(h.p, "path"), value);
	EXPECT_STREQ(value, "/volume1");
	EXPECT_EQ(h.p->cbFree, freeBefore);
	EXPECT_EQ(h.p->cKeys, 1);
	EXPECT_EQ(MOLBSzHashSetValue(&h.p, "path", "/volume1/longer/path"), slot);
	EXPECT_NE(SzMOLBSzHashGetValue(h.p, "path"), value);
	EXPECT_STREQ(SzMOLBSzHashGetValue(h.p, "path"), "/volume1/longer/path");
	EXPECT_EQ(h.p->cbFree, freeBefore - 21);
	EXPECT_EQ(h.p->cKeys, 1);
}

TEST(StringHash, DeletedMarkersKeepProbingAlive)
{
	// "a", "B" and "#" all have home bucket 4; "A" has 3, and "`" has 3 as well.
	Hash h;
	EXPECT_EQ(MOLBSzHashSetValue(&h.p, "a", "1"), 4);
	EXPECT_EQ(MOLBSzHashSetValue(&h.p, "B", "2"), 5);
	EXPECT_STREQ(SzMOLBSzHashRemove(h.p, "a"), "1");
	EXPECT_EQ(h.p->cKeys, 1);
	EXPECT_EQ(Bucket(h.p, 4), "-");
	EXPECT_STREQ(SzMOLBSzHashGetValue(h.p, "B"), "2");
	EXPECT_EQ(SzMOLBSzHashGetValue(h.p, "a"), nullptr);
	EXPECT_EQ(SzMOLBSzHashRemove(h.p, "a"), nullptr);
	// A deleted home is not reused by a key whose home it is...
	EXPECT_EQ(MOLBSzHashSetValue(&h.p, "a", "3"), 6);
	EXPECT_EQ(MOLBSzHashSetValue(&h.p, "#", "4"), 7);
	// ...but it is the first free bucket for a key from an earlier home.
	EXPECT_EQ(MOLBSzHashSetValue(&h.p, "A", "5"), 3);
	EXPECT_EQ(MOLBSzHashSetValue(&h.p, "`", "6"), 4);
	EXPECT_STREQ(SzMOLBSzHashGetValue(h.p, "#"), "4");
}

TEST(StringHash, ClearLeavesMarkersAndRefills)
{
	Hash h;
	MOLBSzHashSetValue(&h.p, "a", "1");
	MOLBSzHashSetValue(&h.p, "B", "2");
	MOLBSzHashClear(h.p);
	EXPECT_EQ(h.p->cKeys, 0);
	EXPECT_EQ(h.p->cbFree, 512);
	EXPECT_EQ(h.p->offNext, 20 + 8 * 31);
	EXPECT_EQ(SzMOLBSzHashGetValue(h.p, "a"), nullptr);
	EXPECT_EQ(SzMOLBSzHashGetValue(h.p, "B"), nullptr);
	EXPECT_EQ(Bucket(h.p, 4), "-");
	EXPECT_EQ(MOLBSzHashSetValue(&h.p, "a", "x"), 5);
	EXPECT_EQ(MOLBSzHashSetValue(&h.p, "path", "y"), 25);
	EXPECT_EQ(MOLBSzHashEnumKey(h.p, nullptr), 2);
	MOLBSzHashClear(nullptr);
}

TEST(StringHash, EnumerationFollowsBucketOrder)
{
	Hash h;
	for (const char *k : {"path", "a", "abcd", "abcde"})
		MOLBSzHashSetValue(&h.p, k, "v");
	EXPECT_EQ(MOLBSzHashEnumKey(h.p, nullptr), 4);
	MOLBSZLIST *list = PslMOLBSzListAlloc(0);
	EXPECT_EQ(MOLBSzHashEnumKey(h.p, &list), 4);
	ASSERT_EQ(list->cItems, 4);
	const char *want[] = {"a", "abcd", "abcde", "path"}; // buckets 4, 13, 21, 25
	for (int i = 0; i < 4; i++)
		EXPECT_STREQ(SzMOLBSzListGet(list, i), want[i]);
	MOLBSzListFree(list);

	Hash empty;
	EXPECT_EQ(MOLBSzHashEnumKey(empty.p, nullptr), 0);
	EXPECT_EQ(MOLBSzHashEnumKey(nullptr, nullptr), -1);
	MOLBSZLIST *none = nullptr;
	EXPECT_EQ(MOLBSzHashEnumKey(h.p, &none), -1);
}

TEST(StringHash, WritesSectionInBucketOrder)
{
	Hash h;
	MOLBSzHashSetValue(&h.p, "path", "/volume1/public");
	MOLBSzHashSetValue(&h.p, "comment", "a b");    // bucket 8
	MOLBSzHashSetValue(&h.p, "browseable", "yes"); // bucket 10
	EXPECT_EQ(Output(h.p, "global", "\t%s=\"%s\"\n"),
	          "[global]\n\tcomment=\"a b\"\n\tbrowseable=\"yes\"\n\tpath=\"/volume1/public\"\n");
	EXPECT_EQ(Output(h.p, nullptr, nullptr), "comment=a b\nbrowseable=yes\npath=/volume1/public\n");
	EXPECT_EQ(Output(nullptr, "empty", nullptr), "[empty]\n");
	EXPECT_EQ(Output(h.p, "s", "%s = %s ;100%%\n"),
	          "[s]\ncomment = a b ;100%\nbrowseable = yes ;100%\npath = /volume1/public ;100%\n");
}

TEST(StringHash, PairFormatCheck)
{
	struct Row {
		const char *format;
		int32_t ok;
	} rows[] = {
		{nullptr, 1},
		{"%s=%s\n", 1},
		{"\t%s=\"%s\"\n", 1},
		{"%s=\"%s\"\n", 1},
		{"%s %s\n", 0},     // no '=' between the strings
		{"=%s%s\n", 0},     // '=' before the key
		{"%s=%s", 0},       // no line end
		{"%s\n=%s", 0},     // line end before the value
		{"%s=%d\n", 0},     // a conversion that is not a string
		{"%s=%s%s\n", 0},   // a third string
		{"%s=%s %n\n", 0},  // would write through an argument
		{"%s=%s 5%\n", 0},  // a lone '%'
		{"%s=%s%", 0},
	};
	Hash h;
	MOLBSzHashSetValue(&h.p, "k", "v");
	for (const Row &r : rows) {
		EXPECT_EQ(MOLBFileCheckPairFormat(r.format), r.ok) << (r.format ? r.format : "NULL");
		if (!r.ok) {
			MOLBErrorSet(0);
			EXPECT_EQ(Output(h.p, "s", r.format), "<failed>");
			EXPECT_EQ(MOLBErrorGet(), 0x0D00);
		}
	}
}

TEST(StringHash, NewlinesAreRefusedBeforeAnythingIsWritten)
{
	struct Row {
		const char *section, *key, *value;
	} rows[] = {
		{"a\nb", "k", "v"},
		{"s", "k\n", "v"},
		{"s", "k", "line1\nline2"},
	};
	for (const Row &r : rows) {
		Hash h;
		MOLBSzHashSetValue(&h.p, "first", "ok");
		MOLBSzHashSetValue(&h.p, r.key, r.value);
		char *text = nullptr;
		size_t size = 0;
		FILE *f = open_memstream(&text, &size);
		MOLBErrorSet(0);
		EXPECT_EQ(MOLBSzHashToFile(f, r.section, h.p, nullptr), -1);
		EXPECT_EQ(MOLBErrorGet(), 0x0D00);
		fclose(f);
		EXPECT_EQ(size, 0u);
		free(text);
	}
}

TEST(StringHash, FailedWriteIsReported)
{
	testkit::WriteFile("/tmp/ro", "");
	FILE *f = fopen("/tmp/ro", "r"); // every write to it fails at once
	ASSERT_NE(f, nullptr);
	Hash h;
	MOLBSzHashSetValue(&h.p, "k", "v");
	MOLBErrorSet(0);
	EXPECT_EQ(MOLBSzHashToFile(f, "s", h.p, nullptr), -1);
	EXPECT_EQ(MOLBErrorGet(), 0x0B00);
	MOLBErrorSet(0);
	EXPECT_EQ(MOLBSzHashToFile(f, nullptr, h.p, nullptr), -1);
	EXPECT_EQ(MOLBErrorGet(), 0x0B00);
	fclose(f);
	MOLBErrorSet(0);
	EXPECT_EQ(MOLBSzHashToFile(nullptr, "s", h.p, nullptr), -1);
	EXPECT_EQ(MOLBErrorGet(), 0x0D00);
}

TEST(StringHash, NullArgumentsFailQuietly)
{
	Hash h;
	MOLBSZHASH *none = nullptr;
	MOLBErrorSet(0);
	EXPECT_EQ(MOLBSzHashSetValue(nullptr, "k", "v"), -1);
	EXPECT_EQ(MOLBSzHashSetValue(&none, "k", "v"), -1);
	EXPECT_EQ(MOLBSzHashSetValue(&h.p, nullptr, "v"), -1);
	EXPECT_EQ(MOLBSzHashSetValue(&h.p, "k", nullptr), -1);
	EXPECT_EQ(SzMOLBSzHashGetValue(nullptr, "k"), nullptr);
	EXPECT_EQ(SzMOLBSzHashGetValue(h.p, nullptr), nullptr);
	EXPECT_EQ(SzMOLBSzHashRemove(nullptr, "k"), nullptr);
	EXPECT_EQ(SzMOLBSzHashRemove(h.p, nullptr), nullptr);
	EXPECT_EQ(MOLBErrorGet(), 0);
	EXPECT_EQ(none, nullptr);
	EXPECT_EQ(h.p->cKeys, 0);
	MOLBSzHashFree(nullptr);
}

TEST(StringHash, OwnStringsSurviveTheMove)
{
	Hash h;
	for (int i = 0; i < 24; i++)
		MOLBSzHashSetValue(&h.p, ("k" + std::to_string(i)).c_str(), ("value" + std::to_string(i)).c_str());
	// The 25th key grows the block; key and value both lie in the old one.
	MOLBSZHASH *before = h.p;
	ASSERT_GE(MOLBSzHashSetValue(&h.p, SzMOLBSzHashGetValue(h.p, "k3"), SzMOLBSzHashGetValue(h.p, "k4")), 0);
	EXPECT_NE(h.p, before);
	EXPECT_STREQ(SzMOLBSzHashGetValue(h.p, "value3"), "value4");

	// A longer value taken from the hash itself, when the string area must grow.
	std::string big(700, 'x');
	MOLBSzHashSetValue(&h.p, "big", big.c_str());
	for (int i = 0; h.p->cbFree > 702; i++)
		MOLBSzHashSetValue(&h.p, ("pad" + std::to_string(i)).c_str(), "p");
	before = h.p;
	MOLBSzHashSetValue(&h.p, "k1", SzMOLBSzHashGetValue(h.p, "big"));
	EXPECT_NE(h.p, before);
	EXPECT_EQ(SzMOLBSzHashGetValue(h.p, "k1"), big);
	// A shorter value from inside the old one overlaps it.
	MOLBSzHashSetValue(&h.p, "big", SzMOLBSzHashGetValue(h.p, "big") + 690);
	EXPECT_EQ(SzMOLBSzHashGetValue(h.p, "big"), std::string(10, 'x'));
}

TEST(StringHash, OutOfMemoryKeepsTheCallersHash)
{
	Hash h;
	for (int i = 0; i < 24; i++)
		MOLBSzHashSetValue(&h.p, ("k" + std::to_string(i)).c_str(), "v");
	MOLBSZHASH *before = h.p;
	MOLBFaultSimSet(MOLB_FAULT_ALLOC, 1, 12, 1);
	MOLBErrorSet(0);
	EXPECT_EQ(MOLBSzHashSetValue(&h.p, "k24", "v"), -1);
	EXPECT_EQ(MOLBErrorGet(), 0x0200);
	EXPECT_EQ(h.p, before);
	EXPECT_EQ(h.p->cKeys, 24);
	EXPECT_EQ(SzMOLBSzHashGetValue(h.p, "k24"), nullptr);
	EXPECT_STREQ(SzMOLBSzHashGetValue(h.p, "k23"), "v");
	MOLBFaultSimSet(MOLB_FAULT_ALLOC, 1, 12, 1);
	EXPECT_EQ(MOLBSzHashAlloc(0), nullptr);
	EXPECT_EQ(MOLBErrorGet(), 0x0200);
	MOLBFaultSimReset();
}

TEST(StringHash, OneBucketTableStillGrows)
{
	MOLBSZHASH *p = MOLBSzHashAllocator(1, 64);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(MOLBSzHashSetValue(&p, "a", "1"), 0);
	EXPECT_GE(MOLBSzHashSetValue(&p, "b", "2"), 0);
	EXPECT_GE(MOLBSzHashSetValue(&p, "c", "3"), 0);
	EXPECT_GT(p->cBuckets, 2);
	EXPECT_STREQ(SzMOLBSzHashGetValue(p, "a"), "1");
	EXPECT_STREQ(SzMOLBSzHashGetValue(p, "b"), "2");
	EXPECT_STREQ(SzMOLBSzHashGetValue(p, "c"), "3");
	MOLBSzHashFree(p);
}

// An independent model of the table, written from the algorithm alone: home bucket,
// probing, deleted markers, the single-precision growth rule and the rebuild order.
const char kModel[] = R"PY(
import struct, sys

def f32(x):
    return struct.unpack('f', struct.pack('f', x))[0]

def home(key, n):
    s = 0
    for i in range(0, len(key), 4):
        s = (s + int.from_bytes(key[i:i + 4].ljust(4, b'\0'), 'little')) % 2**32
    return s % n

class Table:
    def __init__(self, n, cap):
        self.n, self.cap, self.free, self.count = n, cap, cap, 0
        self.b = [None] * n          # None empty, (None, v) deleted, (k, v) a pair

    def find(self, k):
        h = i = home(k, self.n)
        while True:
            e = self.b[i]
            if e is None:
                return -1
            if e[0] == k:
                return i
            i = (i + 1) % self.n
            if i == h:
                return -1

    def slot(self, k):
        h = home(k, self.n)
        if self.b[h] is None or self.b[h][0] == k:
            return h
        first = -1
        i = (h + 1) % self.n
        while i != h:
            e = self.b[i]
            if e is None or e[0] is None:
                if first < 0:
                    first = i
                if e is None:
                    return first
            elif e[0] == k:
                return i
            i = (i + 1) % self.n
        return first

    def put(self, i, k, v):
        self.b[i] = (k, v)
        self.free -= len(k) + len(v) + 2
        self.count += 1

    def grow(self, need):
        n, c = self.n, self.count
        nn = 4 * n - 5 if f32(f32(n - c) / f32(n)) < 0.25 else n
        cap = self.cap
        if self.free > need:
            if nn == n:
                return False
        elif c == 0:
            cap += n * need + need
        else:
            cap += (n - c) * int(f32(f32(cap) / f32(c))) + need
        old = self.b
        self.__init__(nn, cap)
        for e in old:
            if e is not None and e[0] is not None:
                self.put(self.slot(e[0]), e[0], e[1])
        return True

    def set(self, k, v):
        i = self.slot(k)
        if i >= 0 and self.b[i] is not None and self.b[i][0] == k:
            if len(v) <= len(self.b[i][1]):
                self.b[i] = (k, v)
                return i
            if self.grow(len(v) + 1):
                i = self.find(k)
            self.b[i] = (k, v)
            self.free -= len(v) + 1
            return i
        if self.grow(len(k) + len(v) + 2):
            i = self.slot(k)
        self.put(i, k, v)
        return i

t = Table(31, 512)
out = []
for line in sys.stdin.buffer.read().split(b'\n'):
    f = line.split(b'\t')
    if f[0] == b'S':
        out.append(str(t.set(f[1], f[2])))
    elif f[0] == b'R':
        i = t.find(f[1])
        if i >= 0:
            t.b[i] = (None, t.b[i][1])
            t.count -= 1
        out.append(str(i))
    elif f[0] == b'C':
        t.b = [None if e is None else (None, e[1]) for e in t.b]
        t.count, t.free = 0, t.cap
out.append('%d %d %d %d' % (t.n, t.cap, t.free, t.count))
for e in t.b:
    out.append('' if e is None else '-' if e[0] is None else e[0].decode('latin-1'))
print('\n'.join(out))
)PY";

TEST(StringHash, MatchesAnIndependentModel)
{
	std::mt19937 rng(1844);
	auto text = [&](unsigned maxLen) {
		std::string s(rng() % (maxLen + 1), ' ');
		for (char &c : s)
			c = "abcdefghijklmnopqrstuvwxyz0123456789_.:/"[rng() % 40];
		return s;
	};
	std::vector<std::string> keys;
	for (int i = 0; i < 900; i++)
		keys.push_back(text(14));
	Hash h;
	std::string ops, got;
	for (int step = 0; step < 4000; step++) {
		unsigned what = rng() % 100;
		// Few keys first, so that removals and re-sets meet deleted markers early.
		const std::string &key = keys[rng() % std::min<size_t>(keys.size(), 40 + step / 4)];
		if (what < 75) {
			std::string value = text(what < 5 ? 300 : 30);
			ops += "S\t" + key + "\t" + value + "\n";
			got += std::to_string(MOLBSzHashSetValue(&h.p, key.c_str(), value.c_str())) + "\n";
		} else if (what < 99 || step < 3000) {
			ops += "R\t" + key + "\n";
			char *removed = SzMOLBSzHashRemove(h.p, key.c_str());
			got += std::to_string(removed ? 0 : -1) + "\n";
		} else {
			ops += "C\n";
			MOLBSzHashClear(h.p);
		}
	}
	got += std::to_string(h.p->cBuckets) + " " + std::to_string(h.p->cbCapacity) + " " +
	       std::to_string(h.p->cbFree) + " " + std::to_string(h.p->cKeys) + "\n";
	for (int32_t i = 0; i < h.p->cBuckets; i++)
		got += Bucket(h.p, i) + "\n";
	EXPECT_GE(h.p->cBuckets, 471); // the run grew the table twice at least

	testkit::WriteFile("/tmp/model.py", kModel);
	testkit::WriteFile("/tmp/ops", ops);
	ASSERT_EQ(testkit::Shell("python3 /tmp/model.py </tmp/ops >/tmp/want"), 0);
	std::string want = testkit::ReadFile("/tmp/want").value_or("");
	// Removals print the bucket in the model and only found/absent here.
	std::vector<std::string> w, g;
	auto split = [](const std::string &s) {
		std::vector<std::string> v;
		size_t a = 0, b;
		while ((b = s.find('\n', a)) != std::string::npos) {
			v.push_back(s.substr(a, b - a));
			a = b + 1;
		}
		return v;
	};
	w = split(want);
	g = split(got);
	ASSERT_EQ(w.size(), g.size());
	size_t line = 0;
	for (size_t i = 0; i < ops.size(); i = ops.find('\n', i) + 1) {
		if (ops[i] == 'C')
			continue;
		if (ops[i] == 'R')
			w[line] = w[line] == "-1" ? "-1" : "0";
		ASSERT_EQ(g[line], w[line]) << "operation " << line;
		line++;
	}
	for (; line < w.size(); line++)
		ASSERT_EQ(g[line], w[line]) << "table line " << line;
}

} // namespace
