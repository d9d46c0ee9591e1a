/*
 * Exercises the molb_string helpers: joining an item array into a growable heap buffer, single
 * replacement, splitting into a string list, key=value pairs, escaping ':' and ';', and one-line
 * base64 in both directions. The tests check return values, the error code and, through
 * testkit::Syslog, the messages logged. The fault simulator forces an allocation failure. Items
 * and ListHolder support the list tests. The coreutils test shells out to base64 through files
 * under /tmp.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fault_sim.h"
#include "molb_error.h"
#include "molb_list.h"
#include "molb_string.h"
#include "testkit.h"

namespace {

// Copies the list's items into strings so a whole list compares in one expectation.
std::vector<std::string> Items(MOLBSZLIST *list)
{
	std::vector<std::string> items;
	for (int32_t i = 0; i < list->cItems; i++)
		items.emplace_back(SzMOLBSzListGet(list, i));
	return items;
}

// Frees the pointer it holds at destruction. The splitters take &list and may replace it, so the
// holder must hold the pointer they update.
struct ListHolder {
	MOLBSZLIST *list = PslMOLBSzListAlloc(0);
	~ListHolder() { MOLBSzListFree(list); }
};

TEST(StrJoin, SkipsNullItemsAndGrowsTheBuffer)
{
	char a[] = "a", b[] = "b";
	char *items[] = {a, nullptr, b};
	char *buf = nullptr;
	int32_t size = 0;
	// A null item is skipped along with its separator, so the result has no doubled ", ".
	ASSERT_EQ(MOLBStrJoin(items, 3, ", ", &buf, &size), 0);
	EXPECT_STREQ(buf, "a, b");
	EXPECT_EQ(size, 7); // both items with their separator, and the NUL

	// a small heap buffer grows; a big enough one is kept with its size, zeroed
	char c[] = "ccc";
	char *more[] = {a, c, b, c};
	ASSERT_EQ(MOLBStrJoin(more, 4, "-", &buf, &size), 0);
	EXPECT_STREQ(buf, "a-ccc-b-ccc");
	// Same count as before: 1+1, 3+1, 1+1, 3+1 and the NUL make 13.
	EXPECT_EQ(size, 13);
	char *kept = buf;
	// "ab" needs 3 bytes, under 13, so the buffer is reused and all 13 bytes are zeroed before
	// writing.
	ASSERT_EQ(MOLBStrJoin(items, 3, "", &buf, &size), 0);
	EXPECT_EQ(buf, kept);
	EXPECT_EQ(size, 13);
	EXPECT_EQ(std::string(buf, 13), std::string("ab") + std::string(11, '\0'));

	char empty[] = "";
	char *empties[] = {empty, empty, empty};
	// Empty items still get their separators, unlike null ones, and the 4 bytes needed fit in the
	// kept 13.
	ASSERT_EQ(MOLBStrJoin(empties, 3, ",", &buf, &size), 0);
	EXPECT_STREQ(buf, ",,");
	free(buf);
}

// Appending to an earlier result: the item lies in the buffer that is zeroed and grown.
TEST(StrJoin, ItemsInsideTheBufferItself)
{
	char a[] = "alpha", b[] = "beta";
	char *first[] = {a, b};
	char *buf = nullptr;
	int32_t size = 0;
	ASSERT_EQ(MOLBStrJoin(first, 2, ",", &buf, &size), 0);
	// 5 + 1 + 4 + 1 + 1 = 12.
	ASSERT_EQ(size, 12);
	char c[] = "gamma";
	char *grow[] = {buf, c};
	// The 18 bytes needed exceed 12, so the buffer grows while its own text is the first item. The
	// result shows that text survived the growth.
	ASSERT_EQ(MOLBStrJoin(grow, 2, ",", &buf, &size), 0);
	EXPECT_STREQ(buf, "alpha,beta,gamma");
	EXPECT_EQ(size, 18);
	// the buffer is big enough and zeroed first; item and separator both lie in it
	char *kept = buf;
	char *same[] = {buf + 11};
	// A single item gets no separator, so buf + 5 (",beta,gamma") never appears. 5 + 11 + 1 = 17
	// bytes fit in 18, so the buffer is kept. "gamma" still comes out even though it lay in the
	// zeroed bytes.
	ASSERT_EQ(MOLBStrJoin(same, 1, buf + 5, &buf, &size), 0);
	EXPECT_EQ(buf, kept);
	EXPECT_EQ(size, 18);
	EXPECT_STREQ(buf, "gamma");
	free(buf);
}

TEST(StrJoin, NothingToJoin)
{
	testkit::Syslog log;
	char empty[] = "";
	char *single[] = {empty};
	char *nulls[] = {nullptr, nullptr};
	char *buf = nullptr;
	int32_t size = 0;
	// An empty item with an empty separator leaves nothing to write and is an error, as are items
	// that are all null; buf stays null rather than being allocated.
	EXPECT_EQ(MOLBStrJoin(single, 1, "", &buf, &size), -1);
	EXPECT_EQ(MOLBErrorGet(), 0x0D00);
	EXPECT_EQ(MOLBStrJoin(nulls, 2, ",", &buf, &size), -1);
	EXPECT_EQ(buf, nullptr);
	std::vector<testkit::Syslog::Line> lines = log.Lines();
	ASSERT_EQ(lines.size(), 2u);
	for (const auto &line : lines) {
		// The low three bits of a syslog priority are its severity; both messages must be at
		// LOG_ERR and carry the function's prefix.
		EXPECT_EQ(line.priority & 7, LOG_ERR);
		EXPECT_TRUE(testkit::IsSourceMessage(line.message, "string_join:", " The input array is empty!!"))
			<< line.message;
	}
}

TEST(StrJoin, BadParameters)
{
	testkit::Syslog log;
	char a[] = "a";
	char *items[] = {a};
	char stack[8] = "keep";
	char *buf = stack;
	int32_t size = 8, zero = 0;
	struct Case {
		char **items;
		int32_t count;
		const char *sep;
		char **ppBuf;
		int32_t *pcbBuf;
	};
	// Each row has one bad argument: null items, a count of 0 or less, a null separator, a null
	// out-pointer, or a non-null buffer whose size is 0.
	const Case cases[] = {
		{nullptr, 1, ",", &buf, &size}, {items, 0, ",", &buf, &size},
		{items, -1, ",", &buf, &size},  {items, 1, nullptr, &buf, &size},
		{items, 1, ",", nullptr, &size}, {items, 1, ",", &buf, nullptr},
		{items, 1, ",", &buf, &zero},
	};
	for (const Case &c : cases) {
		MOLBErrorSet(0);
		EXPECT_EQ(MOLBStrJoin(c.items, c.count, c.sep, c.ppBuf, c.pcbBuf), -1);
		EXPECT_EQ(MOLBErrorGet(), 0x0D00);
	}
	// buf still points at the stack array and "keep" is intact, so each rejection happens before
	// anything is written to or freed from it.
	EXPECT_EQ(buf, stack);
	EXPECT_STREQ(stack, "keep");
	std::vector<std::string> messages = log.Messages();
	ASSERT_EQ(messages.size(), std::size(cases));
	for (const std::string &m : messages)
		EXPECT_TRUE(testkit::IsSourceMessage(m, "string_join:", " Bad parameters!!")) << m;
}

TEST(StrJoin, OutOfMemoryFreesTheOldBuffer)
{
	testkit::Syslog log;
	char a[] = "a long enough item";
	char *items[] = {a, a};
	char *buf = static_cast<char *>(malloc(4));
	int32_t size = 4;
	// Arranges an ENOMEM allocation failure. The 4-byte buffer cannot hold two 18-byte items, so
	// the join has to allocate.
	MOLBFaultSimSet(MOLB_FAULT_ALLOC, 1, ENOMEM, 1);
	EXPECT_EQ(MOLBStrJoin(items, 2, ",", &buf, &size), -1);
	EXPECT_EQ(MOLBErrorGet(), 0x0200);
	EXPECT_EQ(buf, nullptr); // the leak checker sees whether the old one was freed
	std::vector<std::string> messages = log.Messages();
	ASSERT_EQ(messages.size(), 1u);
	EXPECT_TRUE(testkit::IsSourceMessage(messages[0], "string_join:", " Out of memory!!")) << messages[0];
}

TEST(StrReplace, FirstOccurrenceWithinTheSize)
{
	char text[16] = "a-b-c";
	// The size must cover the whole result: "a-b-c" minus "-" plus "+++" is 7 characters, 8 with
	// the NUL, which just fits.
	EXPECT_EQ(MOLBStrReplace(text, "-", "+++", nullptr, 8), 1); // 7 and the NUL
	EXPECT_STREQ(text, "a+++b-c");
	// "a+++b==c" would need 9 bytes, over 8, so the text is left unchanged.
	EXPECT_EQ(MOLBStrReplace(text, "-", "==", nullptr, 8), -1);
	EXPECT_EQ(MOLBErrorGet(), 0x0100);
	EXPECT_STREQ(text, "a+++b-c");
	EXPECT_EQ(MOLBStrReplace(text, "+++", "", nullptr, 16), 1); // shrinking in place
	EXPECT_STREQ(text, "ab-c");

	char dest[16];
	memset(dest, 'Z', sizeof dest);
	// With a separate destination the text is only read; 6 bytes cover "aBB-c" and its NUL.
	EXPECT_EQ(MOLBStrReplace(text, "b", "BB", dest, 6), 1);
	EXPECT_STREQ(dest, "aBB-c");
	EXPECT_STREQ(text, "ab-c");
	// a destination that is the text itself works as in place
	EXPECT_EQ(MOLBStrReplace(text, "a", "xyz", text, 16), 1);
	EXPECT_STREQ(text, "xyzb-c");
}

TEST(StrReplace, AbsentTextWritesNothing)
{
	char text[8] = "abc";
	char dest[8];
	memset(dest, 'Z', sizeof dest);
	// No match returns 0 without touching dest, not even to copy the text over.
	EXPECT_EQ(MOLBStrReplace(text, "x", "y", dest, 8), 0);
	EXPECT_EQ(std::string(dest, 8), std::string(8, 'Z'));
	// The bound is the text's length minus the search plus the replacement plus 1. For "abc", "x"
	// and "yyyyyy" that is 3 - 1 + 6 + 1 = 9, over 8.
	EXPECT_STREQ(text, "abc");
	// the size is judged before the search
	EXPECT_EQ(MOLBStrReplace(text, "x", "yyyyyy", dest, 8), -1);
	EXPECT_EQ(MOLBErrorGet(), 0x0100);
	// Null text, search or replacement, or a null destination with a negative size, each give -1
	// and leave the text alone.
	for (auto call : {+[](char *t) { return MOLBStrReplace(nullptr, "a", "b", t, 8); },
	                  +[](char *t) { return MOLBStrReplace(t, nullptr, "b", t, 8); },
	                  +[](char *t) { return MOLBStrReplace(t, "a", nullptr, t, 8); },
	                  +[](char *t) { return MOLBStrReplace(t, "a", "b", nullptr, -1); }}) {
		MOLBErrorSet(0);
		EXPECT_EQ(call(text), -1);
		EXPECT_EQ(MOLBErrorGet(), 0x0D00);
	}
	EXPECT_STREQ(text, "abc");
}

TEST(StrSep, KeepsOrDropsEmptyFields)
{
	ListHolder sep, tok;
	// MOLBStrSep keeps the empty field between adjacent delimiters; MOLBStrTok drops it.
	EXPECT_EQ(MOLBStrSep("a,,b", ",", &sep.list), 3);
	EXPECT_EQ(Items(sep.list), (std::vector<std::string>{"a", "", "b"}));
	EXPECT_EQ(MOLBStrTok("a,,b", ",", &tok.list), 2);
	EXPECT_EQ(Items(tok.list), (std::vector<std::string>{"a", "b"}));

	// Fields are appended to the list, and the return value counts only this call's fields. An
	// empty text gives one empty field, bringing the list to 4 items.
	EXPECT_EQ(MOLBStrSep("", ",", &sep.list), 1);
	EXPECT_EQ(sep.list->cItems, 4);
	// Any character of the delimiter string splits, and text made only of delimiters gives no
	// tokens.
	EXPECT_EQ(MOLBStrTok(" ,; ", ", ;", &tok.list), 0);
	EXPECT_EQ(tok.list->cItems, 2);
	EXPECT_EQ(MOLBStrTok(" x;y ", " ;", &tok.list), 2);
	EXPECT_EQ(Items(tok.list), (std::vector<std::string>{"a", "b", "x", "y"}));
}

TEST(StrSep, NullArgumentsIncludingTheListItself)
{
	ListHolder h;
	MOLBSZLIST *none = nullptr;
	for (auto split : {MOLBStrSep, MOLBStrTok}) {
		for (auto call : {+[](decltype(split) f, MOLBSZLIST **pp) { return f(nullptr, ",", pp); },
		                  +[](decltype(split) f, MOLBSZLIST **pp) { return f("a", nullptr, pp); }}) {
			MOLBErrorSet(0);
			EXPECT_EQ(call(split, &h.list), -1);
			EXPECT_EQ(MOLBErrorGet(), 0x0D00);
		}
		MOLBErrorSet(0);
		EXPECT_EQ(split("a", ",", nullptr), -1);
		EXPECT_EQ(MOLBErrorGet(), 0x0D00);
		MOLBErrorSet(0);
		// A pointer to a null list is refused, not taken as a request to allocate one.
		EXPECT_EQ(split("a", ",", &none), -1);
		EXPECT_EQ(MOLBErrorGet(), 0x0D00);
	}
	for (MOLBSZLIST **pp : {static_cast<MOLBSZLIST **>(nullptr), &none}) {
		MOLBErrorSet(0);
		EXPECT_EQ(MOLBStrSepPair("a=b", pp), -1);
		EXPECT_EQ(MOLBErrorGet(), 0x0D00);
	}
	// Null text fails with nothing pushed.
	EXPECT_EQ(MOLBStrSepPair(nullptr, &h.list), -1);
	EXPECT_EQ(h.list->cItems, 0);
}

// The text to split is an item of the list it is split into: the list moves while the
// fields are pushed, and the text must not be read from the freed block.
TEST(StrSep, TextInsideTheListThatMoves)
{
	std::string fields;
	std::vector<std::string> expected{""};
	// 120 fields make a text long enough that pushing them reallocates the list, which EXPECT_NE
	// confirms. expected[0] is the original item, which stays first.
	for (int i = 0; i < 120; i++) {
		fields += "field" + std::to_string(i) + ",";
		expected.push_back("field" + std::to_string(i));
	}
	expected[0] = fields;
	for (auto split : {MOLBStrSep, MOLBStrTok}) {
		ListHolder h;
		ASSERT_EQ(MOLBSzListPush(&h.list, fields.c_str()), 0);
		MOLBSZLIST *before = h.list;
		int32_t n = split(SzMOLBSzListGet(h.list, 0), ",", &h.list);
		EXPECT_NE(h.list, before);
		std::vector<std::string> want = expected;
		if (split == MOLBStrSep)
			want.push_back(""); // the empty field after the last ','
		// The count excludes the item that was already there: 120 for MOLBStrTok, 121 for
		// MOLBStrSep.
		EXPECT_EQ(n, static_cast<int32_t>(want.size()) - 1);
		EXPECT_EQ(Items(h.list), want);
	}
	ListHolder h;
	std::string pair = "key=" + std::string(600, 'v');
	ASSERT_EQ(MOLBSzListPush(&h.list, pair.c_str()), 0);
	// The pair split likewise reads its text from the list it pushes to.
	EXPECT_EQ(MOLBStrSepPair(SzMOLBSzListGet(h.list, 0), &h.list), 0);
	EXPECT_EQ(Items(h.list), (std::vector<std::string>{pair, "key", std::string(600, 'v')}));
}

TEST(StrSepPair, KeyAndValueTrimmed)
{
	struct Case {
		const char *text;
		int32_t result;
		std::vector<std::string> pushed;
	};
	const Case cases[] = {
		{" key = \"a b\" \n", 0, {"key", "a b"}},
		{"k=a=b", 0, {"k", "a=b"}},
		{"k=", 0, {"k", ""}},
		{"\"k\"=\"\"", 0, {"k", ""}},
		{"  key  ", -1, {"key"}}, // no '=': the key is pushed all the same
		{"=v", -1, {}},
		{" \"\" =v", -1, {}},
	};
	// Key and value are trimmed of blanks and surrounding quotes and split at the first '='.
	// Without '=' the call fails but still pushes the key. An empty key, quoted or not, fails with
	// nothing pushed.
	for (const Case &c : cases) {
		ListHolder h;
		MOLBErrorSet(0);
		EXPECT_EQ(MOLBStrSepPair(c.text, &h.list), c.result) << c.text;
		EXPECT_EQ(MOLBErrorGet(), c.result == 0 ? 0 : 0x0D00) << c.text;
		EXPECT_EQ(Items(h.list), c.pushed) << c.text;
	}
}

TEST(StrColon, EscapeAndUnescape)
{
	char escaped[16], plain[16];
	// ':' becomes ";," and ';' becomes ";;", so "a:b;c" grows by two to 7 characters.
	EXPECT_EQ(MOLBStrEncodeColon("a:b;c", escaped, sizeof escaped), 7);
	EXPECT_STREQ(escaped, "a;,b;;c");
	EXPECT_EQ(MOLBStrDecodeColon(escaped, plain, sizeof plain), 5);
	EXPECT_STREQ(plain, "a:b;c");

	struct Case {
		const char *escaped;
		const char *plain;
	};
	// A ';' followed by anything but ',' or ';', or by nothing, ends the output there: "x;y" gives
	// "x", and ";x;," gives "". The return value is the output's length.
	for (Case c : {Case{"ab;", "ab"}, Case{";x;,", ""}, Case{"a;,;;;;", "a:;;"}, Case{"", ""},
	               Case{"x;y", "x"}}) {
		EXPECT_EQ(MOLBStrDecodeColon(c.escaped, plain, sizeof plain),
		          static_cast<int32_t>(strlen(c.plain)))
			<< c.escaped;
		EXPECT_STREQ(plain, c.plain);
	}
	// An empty source needs only the terminator, so size 1 is enough.
	EXPECT_EQ(MOLBStrEncodeColon("", escaped, 1), 0);
	EXPECT_STREQ(escaped, "");
}

TEST(StrColon, ShortBuffersAreLeftAlone)
{
	char out[16];
	memset(out, 'Z', sizeof out);
	// size 0: not even the terminator may be written
	EXPECT_EQ(MOLBStrEncodeColon("", out, 0), -1);
	EXPECT_EQ(MOLBErrorGet(), 0x0100);
	EXPECT_EQ(MOLBStrEncodeColon("a:b", out, 0), -1);
	EXPECT_EQ(MOLBStrDecodeColon("", out, 0), -1);
	EXPECT_EQ(MOLBErrorGet(), 0x0100);
	EXPECT_EQ(out[0], 'Z');
	// "a;,b;;c" needs 8 bytes
	EXPECT_EQ(MOLBStrEncodeColon("a:b;c", out, 7), -1);
	EXPECT_EQ(MOLBErrorGet(), 0x0100);
	EXPECT_EQ(std::string(out, 16), std::string(16, 'Z')); // nothing half-written
	EXPECT_EQ(MOLBStrEncodeColon("a:b;c", out, 8), 7);
	// the source with its NUL must fit, even when the result is shorter
	EXPECT_EQ(MOLBStrDecodeColon("a;,b", out, 4), -1);
	EXPECT_EQ(MOLBErrorGet(), 0x0100);
	// Five bytes hold "a;,b" and its NUL; the decoded "a:b" is 3 characters.
	EXPECT_EQ(MOLBStrDecodeColon("a;,b", out, 5), 3);
}

TEST(StrColon, BadArguments)
{
	char buf[32] = "a:b";
	// Both directions refuse null pointers and a negative size. They also refuse a source and
	// destination that are the same or overlap either way: b + 2 lies inside "a:b", and the 32
	// bytes from b cover b + 1.
	for (auto code : {MOLBStrEncodeColon, MOLBStrDecodeColon}) {
		for (auto call : {+[](decltype(code) f, char *b) { return f(nullptr, b, 32); },
		                  +[](decltype(code) f, char *b) { return f(b, nullptr, 32); },
		                  +[](decltype(code) f, char *b) { return f(b, b, 32); },
		                  +[](decltype(code) f, char *b) { return f(b, b + 2, 30); },
		                  +[](decltype(code) f, char *b) { return f(b + 1, b, 32); },
		                  +[](decltype(code) f, char *b) { return f("x", b, -1); }}) {
			MOLBErrorSet(0);
			EXPECT_EQ(call(code, buf), -1);
			EXPECT_EQ(MOLBErrorGet(), 0x0D00);
		}
	}
	EXPECT_STREQ(buf, "a:b");
	// buffers side by side do not overlap
	EXPECT_EQ(MOLBStrEncodeColon(buf, buf + 4, 28), 4);
	EXPECT_STREQ(buf + 4, "a;,b");
}

// Turns a null result into "<NULL>", so a refused encoding shows up in the comparison rather than
// building a string from a null pointer.
std::string Encode(const std::string &data)
{
	const char *text = SzBase64EncodeOneLine(
		reinterpret_cast<const unsigned char *>(data.data()), static_cast<int32_t>(data.size()));
	return text ? text : "<NULL>";
}

TEST(Base64, EncoderGroupsAndTheStopAtANulGroup)
{
	struct Case {
		std::string data;
		const char *text;
	};
	const Case cases[] = {
		{"abc", "YWJj"},
		{"ab", "YWI="},
		{"a", "YQ=="},
		{"", ""},
		{std::string("abc\0", 4), "YWJj"}, // the rsync secrets rely on this stop
		{std::string("abc\0def", 7), "YWJj"},
		{std::string("\0abc", 4), ""},
		{std::string("a\0b", 3), "YQBi"}, // NULs inside a group are data
		{std::string("ab\0", 3), "YWIA"},
		{std::string("abcd\0", 5), "YWJjZAA="},
		{"\xff\xfe\xfd", "//79"},
	};
	// The encoder stops at the first 3-byte group whose first byte is NUL; a NUL later in a group
	// is encoded as data.
	for (const Case &c : cases)
		EXPECT_EQ(Encode(c.data), c.text) << c.text;
	EXPECT_EQ(SzBase64EncodeOneLine(nullptr, 3), nullptr);
	// 1533 bytes are 511 groups, or 2044 characters. 1534 bytes need a 512th group (2048
	// characters) and get null instead of a cut text.
	EXPECT_EQ(Encode(std::string(1533, 'x')).size(), 2044u);
	EXPECT_EQ(Encode(std::string(1534, 'x')), "<NULL>"); // a cut text is never given
	EXPECT_EQ(Encode("a"), "YQ=="); // the static text is reset
}

TEST(Base64, DecoderValidatesAndCountsWhatItKept)
{
	struct Case {
		const char *text;
		int32_t room;
		int32_t result;
		std::string bytes;
	};
	const Case cases[] = {
		{"YWI=", 2, 1, "ab"},
		{"YWI=", 1, 1, "a"},
		{"YWI=", 0, 1, ""},
		{"YWI=YWJj", 16, 0, "ab"}, // '=' only in the last group
		{"YQ==", 16, 1, "a"},
		{"YQ=", 16, 0, "a"},
		{"YQ", 16, 0, "a"},
		{"Y", 16, 0, ""},
		{"", 16, 1, ""},
		{"YWJjZA==", 16, 1, "abcd"},
		{"YWJj\n", 16, 0, "abc"},
		{"YW Jj", 16, 0, "a"},
		{"Y===", 16, 0, ""},
		{"YQ=a", 16, 0, "a"},
		{"YWJjY", 16, 0, "abc"},
		{"//79", 16, 1, "\xff\xfe\xfd"},
	};
	// size goes in as the room in out and comes back as the bytes kept; 1 means the whole text was
	// valid. Bytes past the room are dropped without making the text invalid, and invalid input
	// still keeps the bytes decoded before the fault.
	for (const Case &c : cases) {
		unsigned char out[16];
		int32_t size = c.room;
		EXPECT_EQ(SzBase64Decode(c.text, static_cast<int32_t>(strlen(c.text)), out, &size),
		          c.result)
			<< c.text;
		EXPECT_EQ(std::string(reinterpret_cast<char *>(out), size), c.bytes) << c.text;
	}
	unsigned char out[4];
	int32_t size = 4;
	// A null size pointer or null text gives 0; null text also sets size to 0.
	EXPECT_EQ(SzBase64Decode("YWJj", 4, out, nullptr), 0);
	EXPECT_EQ(SzBase64Decode(nullptr, 4, out, &size), 0);
	EXPECT_EQ(size, 0);
	size = 4;
	EXPECT_EQ(SzBase64Decode("YWJj", 2, out, &size), 0); // only the given length is read
	EXPECT_EQ(size, 1);
}

// coreutils base64 judges both directions on random data (the encoder's groups all
// begin with a non-NUL byte, outside its deliberate stop).
TEST(Base64, AgreesWithCoreutils)
{
	// A fixed seed gives the same random data on every run.
	std::mt19937 random(1109);
	for (size_t length : {1, 2, 3, 4, 5, 6, 7, 31, 32, 33, 100, 511, 1000, 1533}) {
		std::string data(length, '\0');
		for (char &c : data)
			c = static_cast<char>(random());
		std::string noNulGroups = data;
		// Replaces a NUL at the start of each group with 'N', so the encoder's stop does not cut a
		// text that coreutils encodes in full.
		for (size_t i = 0; i < length; i += 3)
			noNulGroups[i] = noNulGroups[i] ? noNulGroups[i] : 'N';

		testkit::WriteFile("/tmp/data", noNulGroups);
		// -w0 makes coreutils write one unwrapped line, matching the one-line encoder.
		ASSERT_EQ(testkit::Shell("base64 -w0 /tmp/data > /tmp/text"), 0);
		EXPECT_EQ(Encode(noNulGroups), testkit::ReadFile("/tmp/text").value()) << length;

		// The decoder gets the raw data, NULs included, since only the encoder stops at them; out
		// has 8 spare bytes.
		testkit::WriteFile("/tmp/data", data);
		ASSERT_EQ(testkit::Shell("base64 -w0 /tmp/data > /tmp/text"), 0);
		std::string text = testkit::ReadFile("/tmp/text").value();
		std::vector<unsigned char> out(length + 8);
		int32_t size = static_cast<int32_t>(out.size());
		EXPECT_EQ(SzBase64Decode(text.c_str(), static_cast<int32_t>(text.size()), out.data(),
		                         &size),
		          1);
		EXPECT_EQ(std::string(reinterpret_cast<char *>(out.data()), size), data) << length;

		// and coreutils decodes what the encoder wrote
		testkit::WriteFile("/tmp/text", Encode(noNulGroups));
		ASSERT_EQ(testkit::Shell("base64 -d /tmp/text > /tmp/back"), 0);
		EXPECT_EQ(testkit::ReadFile("/tmp/back").value(), noNulGroups) << length;
	}
}

} // namespace
