/*
 * Exercises the share record helpers: building a ZEPASHARE from a template, checking and
 * classifying share names, packing a record into its stored value and unpacking it back, and the
 * config-text helpers for section names, guest keys and user lists. Most tests run a table of
 * cases in a loop. Each case first clears the error code with MOLBErrorSet(0), so a code left by
 * an earlier case cannot satisfy its check. At and Put read and write 4-byte integers at byte
 * offsets of a packed value.
 */
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "molb_error.h"
#include "zepa_share.h"
#include "zepa_share_db.h"

namespace {

// Builds a stack template whose name and path point at the caller's strings. The brace initialiser
// zeroes every other field, so the comment and list pointers start null.
ZEPASHARE Template(const char *name, const char *path)
{
	ZEPASHARE t {};
	t.szName = const_cast<char *>(name);
	t.szPath = const_cast<char *>(path);
	t.fType = SHARE_FTYPE_NO_GUEST;
	t.browseable = 1;
	return t;
}

// Address of the block's final byte. ZEPAShareAlloc ends the block with the name's NUL, and the
// tests expect every empty or null string to point there.
const char *Last(const ZEPASHARE *p)
{
	return reinterpret_cast<const char *>(p) + p->cbAlloc - 1;
}

// Reads through memcpy, so offsets that are not multiples of 4 need no aligned access; the byte
// order is the host's.
int32_t At(const void *value, int32_t off)
{
	int32_t v;
	memcpy(&v, static_cast<const char *>(value) + off, 4);
	return v;
}

// Counterpart of At, used to build the expected packed value and to damage copies of a good one.
void Put(void *value, int32_t off, int32_t v)
{
	memcpy(static_cast<char *>(value) + off, &v, 4);
}

TEST(Share, AllocLaysStringsAgainstTheBlockEnd)
{
	ZEPASHARE t = Template("Public", "/volume1/Public");
	t.szComment = const_cast<char *>("");
	ZEPASHARE *p = ZEPAShareAlloc(&t);
	ASSERT_NE(p, nullptr);
	// The block holds the header plus only the non-empty strings: "Public" with its NUL is 7 bytes
	// and "/volume1/Public" with its NUL is 16, so the empty comment and the null lists cost
	// nothing.
	EXPECT_EQ(p->cbAlloc, static_cast<int32_t>(sizeof(ZEPASHARE) + 7 + 16));
	EXPECT_EQ(p->cbData, p->cbAlloc);
	// The name is laid last, ending at the block's final byte, and the path's 16 bytes sit
	// directly before it.
	EXPECT_EQ(p->szName + 6, Last(p));
	EXPECT_EQ(p->szPath + 16, p->szName);
	// An empty comment and a null list are treated alike: both point at the shared final NUL.
	for (char *empty : {p->szComment, p->szInvalidUsers, p->szWriteList, p->szReadList})
		EXPECT_EQ(empty, Last(p));
	EXPECT_STREQ(p->szName, "Public");
	EXPECT_STREQ(p->szPath, "/volume1/Public");
	ZEPAShareFree(p);

	t.szComment = const_cast<char *>("team files");
	t.szInvalidUsers = const_cast<char *>("guest");
	t.szWriteList = const_cast<char *>("alice,@Sales Team");
	t.szReadList = const_cast<char *>("John Smith");
	p = ZEPAShareAlloc(&t);
	ASSERT_NE(p, nullptr);
	// With every string set, the read list starts right after the header. The write list follows
	// 11 bytes on, after "John Smith" and its NUL, so the strings fill the block from the header
	// to its end.
	EXPECT_EQ(p->szReadList, reinterpret_cast<char *>(p) + sizeof(ZEPASHARE));
	EXPECT_EQ(p->szWriteList, p->szReadList + 11);
	EXPECT_STREQ(p->szWriteList, "alice,@Sales Team");
	ZEPAShareFree(p);
}

TEST(Share, AllocRefusesBadTemplates)
{
	struct Case {
		const char *what;
		const char *name;
		const char *path;
		const char *comment;
		int32_t fType;
		int32_t code;
	} cases[] = {
		{"no name", nullptr, "/v", "", 1, MOLB_ERR_BAD_PARAM},
		{"no path", "a", nullptr, "", 1, MOLB_ERR_BAD_PARAM},
		{"negative type", "a", "/v", "", -1, MOLB_ERR_BAD_PARAM},
		{"bad name", "a/b", "/v", "", 1, MOLB_ERR_SHARE_NAME},
		{"empty path", "a", "", "", 1, MOLB_ERR_INVALID_VALUE},
		{"relative path", "a", "volume1/a", "", 1, MOLB_ERR_INVALID_VALUE},
		{"newline in the comment", "a", "/v", "one\n[global]", 1, MOLB_ERR_BAD_PARAM},
		{"carriage return in the path", "a", "/v\r", "", 1, MOLB_ERR_BAD_PARAM},
	};
	// The error code pins which check rejects each row: null fields and a negative type give the
	// parameter error, '/' in a name gives the name error, an empty or relative path gives the
	// value error, and CR or LF in any string gives the parameter error.
	for (const Case &c : cases) {
		ZEPASHARE t = Template(c.name, c.path);
		t.szComment = const_cast<char *>(c.comment);
		t.fType = c.fType;
		MOLBErrorSet(0);
		EXPECT_EQ(ZEPAShareAlloc(&t), nullptr) << c.what;
		EXPECT_EQ(MOLBErrorGet(), c.code) << c.what;
	}
	// CR and LF are refused in a list too; these cases check only the null result.
	for (const char *list : {"a\nb", "a\r"}) {
		ZEPASHARE t = Template("a", "/v");
		t.szWriteList = const_cast<char *>(list);
		EXPECT_EQ(ZEPAShareAlloc(&t), nullptr);
	}
}

TEST(Share, NameRule)
{
	// The length limit counts characters, not bytes: 32 ASCII characters pass and 33 fail, and 32
	// two-byte characters (64 bytes) pass while a 33rd fails.
	const std::string two(32, 'x');
	std::string wide;
	for (int i = 0; i < 32; i++)
		wide += "\xc3\xa9"; // 32 two-byte characters
	struct Case {
		std::string name;
		int32_t valid;
	} cases[] = {
		{two, 1}, {two + "x", 0}, {wide, 1}, {wide + "e", 0}, {"", 0}, {"-a", 0}, {" a", 0},
		{"a ", 0}, {"a b.c_d-e", 1}, {"a/b", 0}, {"a,b", 0}, {"a@b", 0}, {"a\"b", 0},
		{"a\\b", 0}, {"a\nb", 0}, {"caf\xc3\xa9", 1},
	};
	// Spaces are allowed inside a name but not at either end, a leading '-' is refused, and '/',
	// ',', '@', '"', '\\' and newline are refused anywhere.
	for (const Case &c : cases)
		EXPECT_EQ(ZEPAShareNameIsValid(c.name.c_str()), c.valid) << c.name;
	EXPECT_EQ(ZEPAShareNameIsValid(nullptr), 0);
}

TEST(Share, UsbEsataAndReservedNames)
{
	struct Case {
		const char *name;
		int32_t usb, esata, reserved;
	} cases[] = {
		{"usbshare", 1, 0, 0}, {"usbbackup", 1, 0, 0}, {"USBShare12", 1, 0, 0},
		{"usbshare1a", 0, 0, 0}, {"usbbackup1", 0, 0, 0}, {"USBBACKUP", 0, 0, 0},
		{"satashare", 0, 1, 0}, {"satabackup", 0, 1, 0}, {"SataShare", 0, 0, 0},
		{"Global", 0, 0, 1}, {"HOME", 0, 0, 1}, {"printers", 0, 0, 1}, {"homes", 0, 0, 0},
		{"Public", 0, 0, 0},
	};
	// Per the rows, "usbshare" takes a numeric suffix and any letter case, while "usbbackup" and
	// the eSATA names match only exactly as written. The reserved check ignores case ("Global",
	// "HOME") but does not take "homes".
	for (const Case &c : cases) {
		EXPECT_EQ(ZEPAShareIsUsb(c.name), c.usb) << c.name;
		EXPECT_EQ(ZEPAShareIsEsata(c.name), c.esata) << c.name;
		EXPECT_EQ(ZEPAShareSectionTypeGet(c.name), c.reserved) << c.name;
	}
	EXPECT_EQ(ZEPAShareIsEsata(nullptr), 0);
	MOLBErrorSet(0);
	// The yes/no checks give 0 for null, but the section type reports null as -1 with the
	// parameter error.
	EXPECT_EQ(ZEPAShareSectionTypeGet(nullptr), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
}

TEST(Share, EnumTypeMatched)
{
	struct Case {
		const char *name;
		int32_t flags, result;
	} cases[] = {
		{"Public", 3, 0}, {"usbshare2", 3, 0}, {"satashare", 3, -1}, {"satashare", 4, 0},
		{"Public", 4, -1}, {"usbbackup", 2, 0}, {"Public", 2, -1}, {"satabackup", 7, 0},
	};
	// 0 means the flags select this kind of name, and -1 means they do not. "Public" passes with 3
	// but not with 2 or 4, so 1 selects ordinary shares. "satashare" fails with 3 and passes with
	// 4, so 4 selects eSATA names.
	for (const Case &c : cases) {
		ZEPASHARE t = Template(c.name, "/v");
		EXPECT_EQ(ZEPAShareDBEnumTypeMatched(&t, c.flags), c.result) << c.name << " " << c.flags;
	}
	ZEPASHARE t = Template("Public", "/v");
	// Flags with no bit set, or with bits beyond 1, 2 and 4, are a parameter error rather than a
	// plain no-match.
	for (int32_t flags : {0, 8, -1}) {
		MOLBErrorSet(0);
		EXPECT_EQ(ZEPAShareDBEnumTypeMatched(&t, flags), -1);
		EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
	}
}

TEST(Share, PackedValueHasTheFixedLayout)
{
	ZEPASHARE t = Template("Docs", "/volume1/Docs");
	t.szReadList = const_cast<char *>("bob");
	t.fType = SHARE_FTYPE_GUEST_WRITE;
	t.browseable = 0;
	t.ftpWriteOnly = 1;
	ZEPASHARE *p = ZEPAShareAlloc(&t);
	ASSERT_NE(p, nullptr);
	void *v = ZEPAShareDBPack(p);
	ASSERT_NE(v, nullptr);
	// A 44-byte header plus "Docs", "/volume1/Docs" and "bob" with their NULs makes 67 bytes. The
	// value adds a leading word that stays zero, and every string offset counts from the byte
	// after that word.
	const int32_t record = 44 + 5 + 14 + 4;
	// the appliance's image, written out field by field
	std::vector<char> want(4 + record);
	// Strings sit in the order read list, path, name. The read list is at record offset 44
	// (absolute 48), the path at 48 and the name at 62. Each empty string points at record offset
	// 66, the name's NUL and the value's last byte.
	Put(want.data(), 4, record - 5);      // name
	Put(want.data(), 8, record - 1);      // comment: empty
	Put(want.data(), 12, record - 5 - 14); // path
	Put(want.data(), 16, record - 1);
	Put(want.data(), 20, record - 1);
	Put(want.data(), 24, 44); // read list right after the header
	// Words 28, 32 and 36 hold the type, browse flag and FTP flag. Word 40 holds the whole value's
	// length, 71, and word 44 the record's size, 67.
	Put(want.data(), 28, 2);
	Put(want.data(), 32, 0);
	Put(want.data(), 36, 1);
	Put(want.data(), 40, record + 4);
	Put(want.data(), 44, record);
	// The 23 bytes are the 22 visible characters plus the literal's own NUL, which lands on the
	// last byte.
	memcpy(want.data() + 48, "bob\0/volume1/Docs\0Docs", 23);
	EXPECT_EQ(std::string(static_cast<char *>(v), want.size()), std::string(want.data(), want.size()));

	// back into a new buffer, then into a larger one that keeps its size
	ZEPASHARE *buf = nullptr;
	ASSERT_EQ(ShareDBValueIsSound(v, At(v, 40)), 1);
	// With a null buffer the unpack allocates one. cbData matches the source record, and cbAlloc
	// may be larger.
	ASSERT_EQ(ZEPAShareDBUnPack(v, &buf), 0);
	EXPECT_STREQ(buf->szName, "Docs");
	EXPECT_STREQ(buf->szPath, "/volume1/Docs");
	EXPECT_STREQ(buf->szReadList, "bob");
	EXPECT_STREQ(buf->szComment, "");
	EXPECT_EQ(buf->fType, 2);
	EXPECT_EQ(buf->browseable, 0);
	EXPECT_EQ(buf->ftpWriteOnly, 1);
	EXPECT_EQ(buf->cbData, p->cbData);
	EXPECT_GE(buf->cbAlloc, buf->cbData);
	ZEPAShareFree(buf);
	// A caller's buffer with enough cbAlloc is filled in place and keeps that size.
	buf = static_cast<ZEPASHARE *>(calloc(1, 4096));
	buf->cbAlloc = 4096;
	ASSERT_EQ(ZEPAShareDBUnPack(v, &buf), 0);
	EXPECT_EQ(buf->cbAlloc, 4096);
	EXPECT_STREQ(buf->szName, "Docs");
	ZEPAShareFree(buf);
	ZEPAShareFree(v);
	ZEPAShareFree(p);
}

// A damaged value is an error, never a pointer outside the record.
TEST(Share, DamagedValueIsRefused)
{
	ZEPASHARE t = Template("Docs", "/volume1/Docs");
	ZEPASHARE *p = ZEPAShareAlloc(&t);
	void *v = ZEPAShareDBPack(p);
	// len is the whole value's length from word 40; every case below is judged against it.
	const int32_t len = At(v, 40);
	std::vector<char> good(static_cast<char *>(v), static_cast<char *>(v) + len);
	ZEPAShareFree(v);
	ZEPAShareFree(p);

	// A length one short of the stored one is unsound, and so is 47, below the 48 bytes of leading
	// word and header.
	EXPECT_EQ(ShareDBValueIsSound(good.data(), len - 1), 0);
	EXPECT_EQ(ShareDBValueIsSound(good.data(), 47), 0);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_MALFORMED);
	struct Case {
		const char *what;
		int32_t off, value;
	} cases[] = {
		{"offset into the header", 4, 43}, {"offset past the record", 8, len - 4},
		{"negative offset", 12, -1}, {"record size that disagrees", 44, len},
		{"length below a header", 40, 20}, {"last byte not NUL", -1, 0},
	};
	// Each case damages one word of a fresh copy, or overwrites the final NUL. The "past the
	// record" row sets the comment offset to len - 4, the record size, which is one byte beyond
	// the record's last byte.
	for (const Case &c : cases) {
		std::vector<char> bad = good;
		if (c.off >= 0)
			Put(bad.data(), c.off, c.value);
		else
			bad.back() = 'x';
		ZEPASHARE *buf = nullptr;
		MOLBErrorSet(0);
		EXPECT_EQ(ZEPAShareDBUnPack(bad.data(), &buf), -1) << c.what;
		EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_MALFORMED) << c.what;
		// Whatever the unpack left in buf is freed before the next case.
		ZEPAShareFree(buf);
	}
}

TEST(Share, SectionNameParser)
{
	struct Case {
		const char *line;
		int32_t size;
		const char *name;
	} cases[] = {
		{"  [Public]  \n", 495, "Public"}, {"Public]x]", 495, "Public]x"},
		{"[100% files]", 495, "100% files"}, {"[abcdef]", 5, "abcd"}, {"[a[b]", 495, "a[b"},
		{"[]", 495, ""}, {"[x", 1, ""},
	};
	// Leading blanks and an optional '[' are skipped, and the name runs to the last ']'. It is cut
	// to size - 1 bytes: "[abcdef]" with size 5 gives "abcd".
	for (const Case &c : cases) {
		char buf[495];
		EXPECT_EQ(ZEPAShareParseSectionName(c.line, buf, c.size), 0) << c.line;
		EXPECT_STREQ(buf, c.name) << c.line;
	}
	char buf[8];
	MOLBErrorSet(0);
	// A size of 0 leaves no room even for the terminator.
	EXPECT_EQ(ZEPAShareParseSectionName("[a]", buf, 0), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
	EXPECT_EQ(ZEPAShareParseSectionName(nullptr, buf, 8), -1);
}

TEST(Share, TypeAndTheGuestKeys)
{
	struct Get {
		const char *guest, *write;
		int32_t type;
	} gets[] = {
		{"yes", "no", 1}, {"yes", "yes", 2}, {"no", "no", 4}, {"no", "yes", -1},
		{"Yes", "no", 1}, {"yes", "", -1},
	};
	// Guest yes gives type 1, or 2 when writable, and guest no gives 4. No with writable, like an
	// empty value, fails with the lower-layer code. Values compare without regard to case.
	for (const Get &g : gets) {
		MOLBErrorSet(0);
		EXPECT_EQ(ShareFTypeGetFromConf(g.guest, g.write), g.type) << g.guest << g.write;
		EXPECT_EQ(MOLBErrorGet(), g.type < 0 ? MOLB_ERR_LOWER_LAYER : 0);
	}
	EXPECT_EQ(ShareFTypeGetFromConf(nullptr, "no"), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);

	struct Set {
		int32_t type, size;
		int32_t result, code;
		const char *guest, *write;
	} sets[] = {
		{1, 32, 0, 0, "yes", "no"}, {2, 32, 0, 0, "yes", "yes"}, {3, 32, 0, 0, "yes", "yes"},
		{4, 32, 0, 0, "no", "no"}, {6, 32, 0, 0, "no", "no"}, {8, 32, -1, MOLB_ERR_SHARE_TYPE, "", ""},
		{0, 32, -1, MOLB_ERR_BAD_PARAM, "", ""}, {1, 3, -1, MOLB_ERR_BAD_PARAM, "", ""},
		{2, 4, 0, 0, "yes", "yes"},
	};
	// Type 3 includes bit 2 and writes yes/yes. Type 6 includes both 2 and 4 and writes no/no.
	// Type 8 has none of the known bits, and size 3 cannot hold "yes" and its NUL. On every
	// failure both buffers stay empty.
	for (const Set &s : sets) {
		char guest[32] = "", write[32] = "";
		MOLBErrorSet(0);
		EXPECT_EQ(ShareFTypeSetToConf(s.type, guest, write, s.size, s.size), s.result) << s.type;
		EXPECT_EQ(MOLBErrorGet(), s.code) << s.type;
		EXPECT_STREQ(guest, s.guest);
		EXPECT_STREQ(write, s.write);
	}
}

TEST(Share, RemoveSameUsers)
{
	// the order is the string hash's bucket order, pinned here as it stands
	struct Case {
		const char *in;
		int32_t result;
		const char *out;
	} cases[] = {
		{"", 0, ""}, {",,,", 1, ""}, {"alice", 1, "alice"}, {"a,b,b,c", 1, "a,b,c"}, {"zoe,carol,alice,bob", 1, "zoe,alice,bob,carol"},
		{"Alice,alice,ALICE", 1, "Alice,alice,ALICE"}, {"a,,a,", 1, "a"},
		{"@Sales Team,John Smith,@Sales Team", 1, "@Sales Team,John Smith"},
	};
	// Duplicates compare case-sensitively and empty fields are dropped. 0 comes only from empty
	// input: ",,," returns 1 and leaves the text empty.
	for (const Case &c : cases) {
		std::string s = c.in;
		EXPECT_EQ(RemoveSameUsers(s.data()), c.result) << c.in;
		EXPECT_STREQ(s.c_str(), c.out) << c.in;
	}
	MOLBErrorSet(0);
	EXPECT_EQ(RemoveSameUsers(nullptr), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
}

} // namespace
