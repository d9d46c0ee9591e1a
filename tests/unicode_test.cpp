#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../sdk/base/fault_sim.h"
#include "molb_error.h"
#include "molb_unicode.h"
#include "testkit.h"

namespace {

// Marks the error state, so that a call that must set no code can be seen not to.
constexpr int32_t kUntouched = 0x7700;

std::string Upper(const std::string &source, int32_t *result)
{
	std::vector<char> buf(source.size() * 3 + 16, 'x');
	*result = MOLBUnicodeUTF8StrUpper(source.c_str(), buf.data(), (int32_t)buf.size());
	return buf.data();
}

std::string FromHex(const std::string &hex)
{
	std::string out;
	for (size_t i = 0; i + 1 < hex.size(); i += 2)
		out += (char)strtol(hex.substr(i, 2).c_str(), nullptr, 16);
	return out;
}

// Ill-formed UTF-8 of every kind a hostile name can carry.
const char *const kInvalidUTF8[] = {
	"\xC3",             // truncated two-byte sequence
	"ab\xE2\x82",       // truncated three-byte sequence at the end
	"\x80",             // lone continuation byte
	"\xC0\x80",         // overlong NUL
	"\xE0\x80\xAF",     // overlong '/'
	"\xED\xA0\x80",     // UTF-16 surrogate
	"\xF4\x90\x80\x80", // beyond U+10FFFF
	"\xFF",             // never valid
	"admin\xFE",
};

TEST(UnicodeUpper, SnprintfLikeResult)
{
	char buf[16];
	MOLBErrorSet(kUntouched);
	memset(buf, 'x', sizeof buf);
	EXPECT_EQ(MOLBUnicodeUTF8StrUpper("admin", buf, 6), 5);
	EXPECT_STREQ(buf, "ADMIN");

	memset(buf, 'x', sizeof buf);
	EXPECT_EQ(MOLBUnicodeUTF8StrUpper("admin", buf, 5), 5); // no room for the NUL
	EXPECT_STREQ(buf, "");
	EXPECT_EQ(MOLBUnicodeUTF8StrUpper("admin", buf, 1), 5);
	EXPECT_STREQ(buf, "");

	EXPECT_EQ(MOLBUnicodeUTF8StrUpper("admin", nullptr, 0), 5); // length query
	memset(buf, 'x', sizeof buf);
	EXPECT_EQ(MOLBUnicodeUTF8StrUpper("admin", buf, 0), 5); // size 0 writes nothing
	EXPECT_EQ(buf[0], 'x');

	memset(buf, 'x', sizeof buf);
	EXPECT_EQ(MOLBUnicodeUTF8StrUpper("", buf, 4), 0);
	EXPECT_STREQ(buf, "");
	EXPECT_EQ(MOLBErrorGet(), kUntouched);
}

TEST(UnicodeUpper, GrowingLetters)
{
	struct {
		const char *source;
		const char *upper;
	} rows[] = {
		{"stra\xC3\x9F" "e", "STRASSE"},                   // sharp s: one letter becomes two
		{"\xEF\xAC\x83", "FFI"},                           // ligature ffi: one unit becomes three
		{"\xCE\x90", "\xCE\x99\xCC\x88\xCC\x81"},          // iota with dialytika and tonos
		{"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},        // e acute
		{"\xD0\xBC\xD0\xB8\xD1\x80", "\xD0\x9C\xD0\x98\xD0\xA0"}, // Cyrillic
		{"\xF0\x90\x90\xA8", "\xF0\x90\x90\x80"},          // Deseret: outside the BMP
		{"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"}, // no case at all
		{"i", "I"},                                        // root locale, not Turkish
	};
	for (const auto &row : rows) {
		int32_t r;
		EXPECT_EQ(Upper(row.source, &r), row.upper) << row.source;
		EXPECT_EQ(r, (int32_t)strlen(row.upper)) << row.source;
		EXPECT_EQ(MOLBUnicodeUTF8StrUpper(row.source, nullptr, 0), r);
	}
}

TEST(UnicodeUpper, InPlace)
{
	char buf[16] = "stra\xC3\x9F" "e";
	EXPECT_EQ(MOLBUnicodeUTF8StrUpper(buf, buf, sizeof buf), 7);
	EXPECT_STREQ(buf, "STRASSE");
}

TEST(UnicodeUpper, BadArguments)
{
	char buf[8];
	struct {
		const char *source;
		char *dest;
		int32_t size;
	} rows[] = {
		{nullptr, buf, 8},
		{"a", nullptr, 8},
		{"a", buf, -1},
	};
	for (const auto &row : rows) {
		MOLBErrorSet(kUntouched);
		EXPECT_EQ(MOLBUnicodeUTF8StrUpper(row.source, row.dest, row.size), -1);
		EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
	}
}

TEST(UnicodeUpper, InvalidUTF8)
{
	for (const char *bad : kInvalidUTF8) {
		char buf[16] = "stale";
		MOLBErrorSet(kUntouched);
		EXPECT_EQ(MOLBUnicodeUTF8StrUpper(bad, buf, sizeof buf), -1) << bad;
		EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_LOWER_LAYER) << bad;
		EXPECT_STREQ(buf, "");
	}
}

// Python's str.upper judges every assigned code point (surrogates and private use
// aside), one at a time and all in one text.
TEST(UnicodeUpper, AgreesWithPython)
{
	ASSERT_EQ(testkit::Shell("python3 -c '"
	                         "import unicodedata\n"
	                         "with open(\"/tmp/upper.txt\", \"w\") as f:\n"
	                         "    for cp in range(1, 0x110000):\n"
	                         "        c = chr(cp)\n"
	                         "        if unicodedata.category(c) not in (\"Cn\", \"Cs\", \"Co\"):\n"
	                         "            f.write(c.encode().hex() + \" \" + c.upper().encode().hex() + \"\\n\")\n"
	                         "'"),
	          0);
	std::optional<std::string> table = testkit::ReadFile("/tmp/upper.txt");
	ASSERT_TRUE(table);
	std::string all, allUpper;
	size_t rows = 0, changed = 0;
	for (size_t pos = 0; pos < table->size();) {
		size_t nl = table->find('\n', pos);
		std::string line = table->substr(pos, nl - pos);
		pos = nl + 1;
		size_t sp = line.find(' ');
		std::string source = FromHex(line.substr(0, sp)), expected = FromHex(line.substr(sp + 1));
		int32_t r;
		std::string got = Upper(source, &r);
		ASSERT_EQ(got, expected) << "U+" << line;
		ASSERT_EQ(r, (int32_t)expected.size());
		all += source;
		allUpper += expected;
		rows++;
		changed += source != expected;
	}
	EXPECT_GT(rows, 100000u);
	EXPECT_GT(changed, 1000u);
	int32_t r;
	EXPECT_EQ(Upper(all, &r), allUpper);
	EXPECT_EQ(r, (int32_t)allUpper.size());
}

TEST(UnicodeUTF16Upper, ExactFitIsGrownAndTerminated)
{
	// U+0390 becomes three units: in a buffer of three ICU would leave no NUL.
	const UChar source[] = {0x0390, 0};
	UChar *buf = (UChar *)malloc(3 * sizeof(UChar));
	ASSERT_EQ(MOLBUnicodeUTF16StrUpper(source, &buf, 3), 3);
	EXPECT_EQ(buf[0], 0x0399);
	EXPECT_EQ(buf[1], 0x0308);
	EXPECT_EQ(buf[2], 0x0301);
	EXPECT_EQ(buf[3], 0);

	const UChar abc[] = {'a', 'b', 'c', 0};
	ASSERT_EQ(MOLBUnicodeUTF16StrUpper(abc, &buf, 1), 3);
	EXPECT_EQ(std::u16string(buf), u"ABC");
	free(buf);
}

TEST(UnicodeUTF16Upper, BadArguments)
{
	const UChar abc[] = {'a', 'b', 'c', 0};
	UChar *buf = (UChar *)malloc(8 * sizeof(UChar));
	UChar *none = nullptr;
	struct {
		const UChar *source;
		UChar **dest;
		int32_t capacity;
	} rows[] = {
		{nullptr, &buf, 8},
		{abc, nullptr, 8},
		{abc, &none, 8},
		{abc, &buf, 0},
		{abc, &buf, -1},
	};
	for (const auto &row : rows) {
		MOLBErrorSet(kUntouched);
		EXPECT_EQ(MOLBUnicodeUTF16StrUpper(row.source, row.dest, row.capacity), -1);
		EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
	}
	free(buf);
}

// Every allocation of an upper-casing that grows fails in turn: each gives 0x0200 and
// leaks nothing (the sanitizer build checks), and the destination is left empty.
TEST(UnicodeUpper, OutOfMemorySweep)
{
	for (int nth = 1;; nth++) {
		MOLBFaultSimSet(MOLB_FAULT_ALLOC, nth, ENOMEM, 1);
		char buf[32] = "stale";
		MOLBErrorSet(kUntouched);
		int32_t r = MOLBUnicodeUTF8StrUpper("\xCE\x90\xCE\x90\xCE\x90", buf, sizeof buf);
		MOLBFaultSimReset();
		if (r >= 0) {
			EXPECT_EQ(r, 18);
			EXPECT_GT(nth, 3); // the sweep reached the grow step
			break;
		}
		EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_NO_MEMORY) << nth;
		EXPECT_STREQ(buf, "") << nth;
		ASSERT_LT(nth, 10);
	}
}

} // namespace
