#include <errno.h>
#include <iconv.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fault_sim.h"
#include "molb_error.h"
#include "molb_file.h"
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


TEST(UnicodeCaseCmp, IgnoresCaseAndCollatesInTheRootLocale)
{
	struct {
		const char *a, *b;
		int32_t expected;
	} rows[] = {
		{"admin", "ADMIN", 0},
		{"a", "B", -1}, // byte order would put 'a' after 'B'
		{"B", "a", 1},
		{"stra\xC3\x9F" "e", "STRASSE", 0},
		{"\xC3\xA9t\xC3\xA9", "E\xCC\x81T\xC3\x89", 0}, // precomposed against combining
		{"\xC3\xA9t\xC3\xA9", "f", -1},                 // byte order would say after
		{"\xD0\xB1", "\xD0\x90", 1},                    // Cyrillic be after A
		{"", "", 0},
		{"", "a", -1},
		{"user1", "user10", -1},
	};
	MOLBErrorSet(kUntouched);
	for (const auto &row : rows) {
		EXPECT_EQ(MOLBUnicodeUTF8StrCaseCmp(row.a, row.b), row.expected) << row.a << " " << row.b;
		EXPECT_EQ(MOLBUnicodeUTF8StrCaseCmp(row.b, row.a), -row.expected) << row.b << " " << row.a;
	}
	EXPECT_EQ(MOLBErrorGet(), kUntouched);
	EXPECT_EQ(MOLBUnicodeOpenCollator(), MOLBUnicodeOpenCollator()); // opened once
}

TEST(UnicodeCaseCmp, BadInput)
{
	struct {
		const char *a, *b;
		int32_t code;
	} rows[] = {
		{nullptr, "a", MOLB_ERR_BAD_PARAM},
		{"a", nullptr, MOLB_ERR_BAD_PARAM},
		{"a", "\xC3", MOLB_ERR_LOWER_LAYER},
		{"\xED\xA0\x80", "a", MOLB_ERR_LOWER_LAYER},
	};
	for (const auto &row : rows) {
		MOLBErrorSet(kUntouched);
		EXPECT_EQ(MOLBUnicodeUTF8StrCaseCmp(row.a, row.b), -2);
		EXPECT_EQ(MOLBErrorGet(), row.code);
	}
}

TEST(UnicodeCountChar, CodePoints)
{
	struct {
		const char *source;
		int32_t count;
	} rows[] = {
		{"", 0},
		{"admin", 5},
		{"stra\xC3\x9F" "e", 6},
		{"\xE6\x97\xA5\xE6\x9C\xAC", 2},
		{"\xF0\x9F\x98\x80!", 2}, // a surrogate pair counts once
		{"e\xCC\x81", 2},         // a combining mark is a code point of its own
	};
	for (const auto &row : rows)
		EXPECT_EQ(MOLBUnicodeUTF8StrCountChar(row.source), row.count) << row.source;

	MOLBErrorSet(kUntouched);
	EXPECT_EQ(MOLBUnicodeUTF8StrCountChar(nullptr), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
	for (const char *bad : kInvalidUTF8) {
		MOLBErrorSet(kUntouched);
		EXPECT_EQ(MOLBUnicodeUTF8StrCountChar(bad), -1) << bad;
		EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_LOWER_LAYER) << bad;
	}
}

TEST(UnicodeLocale, RootLocaleIsSupported)
{
	char *locale = nullptr;
	EXPECT_EQ(MOLBUnicodeGetLocale(0, &locale), 1);
	ASSERT_NE(locale, nullptr);
	EXPECT_STREQ(locale, "");
	EXPECT_EQ(MOLBUnicodeGetLocale(1, &locale), 1);
	MOLBErrorSet(kUntouched);
	EXPECT_EQ(MOLBUnicodeGetLocale(0, nullptr), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
}

TEST(UnicodeCodePage, ValueParse)
{
	struct {
		int32_t kind;
		const char *code;
		int32_t index;
	} rows[] = {
		{1, "ENU", 15}, {2, "ENU", 2},  {3, "ENU", 31}, {4, "enu", 15}, {1, "utf8", 0},
		{3, "UTF8", 16}, {1, "jpn", 9},  {2, "rus", 8},  {1, "rus", 14}, {3, "trk", 33},
		{2, "Plk", 5},  {1, "cht", 12}, {2, "hun", 5},
	};
	testkit::Syslog log;
	MOLBErrorSet(kUntouched);
	for (const auto &row : rows)
		EXPECT_EQ(MOLBUnicodeCodepageValueParse(row.kind, row.code), row.index)
			<< row.kind << " " << row.code;
	EXPECT_EQ(MOLBUnicodeCodepageValueParse(1, "xyz"), -1); // no row: no code
	EXPECT_EQ(MOLBUnicodeCodepageValueParse(1, ""), -1);
	EXPECT_EQ(MOLBUnicodeCodepageValueParse(1, "en"), -1);
	EXPECT_EQ(MOLBErrorGet(), kUntouched);
	EXPECT_TRUE(log.Messages().empty());

	EXPECT_EQ(MOLBUnicodeCodepageValueParse(5, "enu"), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
	EXPECT_EQ(MOLBUnicodeCodepageValueParse(0, "enu"), -1);
	MOLBErrorSet(kUntouched);
	EXPECT_EQ(MOLBUnicodeCodepageValueParse(1, nullptr), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
	std::vector<testkit::Syslog::Line> lines = log.Lines();
	ASSERT_EQ(lines.size(), 3u);
	const char *kinds[] = {"(5).", "(0).", "(1)."};
	for (size_t i = 0; i < 3; i++) {
		EXPECT_EQ(lines[i].priority & 7, 3); // LOG_ERR
		EXPECT_EQ(lines[i].message.rfind("unicode_codepage_value_parse:", 0), 0u) << lines[i].message;
		EXPECT_NE(lines[i].message.find(" Bad parameter "), std::string::npos) << lines[i].message;
		EXPECT_TRUE(lines[i].message.ends_with(kinds[i])) << lines[i].message;
	}
}

// The converter table's names that ICU could give a source for; the Mac Japanese,
// Chinese and Korean ones have none.
bool Provided(int32_t index)
{
	return index < 25 || index > 28;
}

TEST(UnicodeConverter, OpensEveryProvidedNameOnce)
{
	for (int32_t i = 0; i < 34; i++) {
		MOLBErrorSet(kUntouched);
		UConverter *cnv = MOLBUnicodeOpenConvertor(i);
		if (Provided(i)) {
			ASSERT_NE(cnv, nullptr) << i;
			EXPECT_EQ(MOLBUnicodeOpenConvertor(i), cnv) << i; // cached
			EXPECT_EQ(MOLBErrorGet(), kUntouched);
		} else {
			EXPECT_EQ(cnv, nullptr) << i;
			EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_OPEN) << i;
			MOLBErrorSet(kUntouched);
			EXPECT_EQ(MOLBUnicodeOpenConvertor(i), nullptr) << i; // tried again, in vain
			EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_OPEN) << i;
		}
	}
	for (int32_t bad : {-1, 34, 1000}) {
		MOLBErrorSet(kUntouched);
		EXPECT_EQ(MOLBUnicodeOpenConvertor(bad), nullptr);
		EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);
	}
}

TEST(UnicodeToCodePage, SnprintfLikeResult)
{
	const char *text = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC"; // "Grüße €"
	const char cp1252[] = "Gr\xFC\xDF" "e \x80";
	char buf[16];
	MOLBErrorSet(kUntouched);
	memset(buf, 'x', sizeof buf);
	EXPECT_EQ(MOLBUnicodeStrUTF8ToCP(15, text, buf, 8), 7);
	EXPECT_STREQ(buf, cp1252);
	memset(buf, 'x', sizeof buf);
	EXPECT_EQ(MOLBUnicodeStrUTF8ToCP(15, text, buf, 7), 7);
	EXPECT_STREQ(buf, "");
	EXPECT_EQ(MOLBUnicodeStrUTF8ToCP(15, text, nullptr, 0), 7);
	memset(buf, 'x', sizeof buf);
	EXPECT_EQ(MOLBUnicodeStrUTF8ToCP(15, text, buf, 0), 7);
	EXPECT_EQ(buf[0], 'x');
	EXPECT_EQ(MOLBUnicodeStrUTF8ToCP(15, "", buf, sizeof buf), 0);
	EXPECT_STREQ(buf, "");

	// Index 0 is UTF-8 itself: copied unchanged, even where it is not valid.
	EXPECT_EQ(MOLBUnicodeStrUTF8ToCP(0, text, buf, sizeof buf), (int32_t)strlen(text));
	EXPECT_STREQ(buf, text);
	EXPECT_EQ(MOLBUnicodeStrUTF8ToCP(0, "\xFF", buf, sizeof buf), 1);
	EXPECT_STREQ(buf, "\xFF");
	EXPECT_EQ(MOLBUnicodeStrUTF8ToCP(0, text, buf, 3), (int32_t)strlen(text));
	EXPECT_STREQ(buf, "");
	EXPECT_EQ(MOLBErrorGet(), kUntouched);

	// Converted in place.
	char same[16] = "caf\xC3\xA9";
	EXPECT_EQ(MOLBUnicodeStrUTF8ToCP(15, same, same, sizeof same), 4);
	EXPECT_STREQ(same, "caf\xE9");
}

TEST(UnicodeToCodePage, BadInput)
{
	char buf[16];
	struct {
		int32_t index;
		const char *source;
		char *dest;
		int32_t size;
		int32_t code;
	} rows[] = {
		{15, nullptr, buf, 16, MOLB_ERR_BAD_PARAM},
		{15, "a", nullptr, 16, MOLB_ERR_BAD_PARAM},
		{15, "a", buf, -1, MOLB_ERR_BAD_PARAM},
		{0, nullptr, buf, 16, MOLB_ERR_BAD_PARAM},
		{34, "a", buf, 16, MOLB_ERR_BAD_PARAM},
		{-1, "a", buf, 16, MOLB_ERR_BAD_PARAM},
		{25, "a", buf, 16, MOLB_ERR_OPEN}, // no Mac Japanese table
		{15, "\xC3", buf, 16, MOLB_ERR_LOWER_LAYER},
		{9, "\xE6\x97\xA5\xED\xA0\x80", buf, 16, MOLB_ERR_LOWER_LAYER},
	};
	for (const auto &row : rows) {
		strcpy(buf, "stale");
		MOLBErrorSet(kUntouched);
		EXPECT_EQ(MOLBUnicodeStrUTF8ToCP(row.index, row.source, row.dest, row.size), -1) << row.index;
		EXPECT_EQ(MOLBErrorGet(), row.code) << row.index;
		// Bad arguments fail before anything is touched; later failures leave "".
		EXPECT_STREQ(buf, row.code == MOLB_ERR_BAD_PARAM ? "stale" : "") << row.index;
	}
}

// A character the code page lacks becomes the code page's substitution character; the
// conversion still succeeds.
TEST(UnicodeToCodePage, UnmappableCharacters)
{
	char buf[16];
	EXPECT_EQ(MOLBUnicodeStrUTF8ToCP(15, "a\xE6\x97\xA5" "b", buf, sizeof buf), 3);
	EXPECT_STREQ(buf, "a\x1A" "b");
	EXPECT_EQ(MOLBUnicodeStrUTF8ToCP(9, "a\xD0\x96", buf, sizeof buf), 3); // Zhe in Shift-JIS
	EXPECT_STREQ(buf, "a\x84\x47");
	EXPECT_EQ(MOLBUnicodeStrUTF8ToCP(9, "a\xE0\xB8\x81", buf, sizeof buf), 3); // Thai: none
	EXPECT_STREQ(buf, "a\xFC\xFC");
}

// UTF-16 output carries a byte-order mark: the work buffer must hold it too.
TEST(UnicodeToCodePage, UTF16WithByteOrderMark)
{
	char buf[16];
	EXPECT_EQ(MOLBUnicodeStrUTF8ToCP(1, "ab", buf, sizeof buf), 6);
	EXPECT_EQ(std::string(buf, 6), std::string("\xFF\xFE" "a\0b\0", 6));
	EXPECT_EQ(MOLBUnicodeStrUTF8ToCP(1, "a", buf, sizeof buf), 4);
}

TEST(UnicodeToCodePage, OutOfMemorySweep)
{
	for (int nth = 1;; nth++) {
		MOLBFaultSimSet(MOLB_FAULT_ALLOC, nth, ENOMEM, 1);
		char buf[16] = "stale";
		MOLBErrorSet(kUntouched);
		int32_t r = MOLBUnicodeStrUTF8ToCP(9, "\xE6\x97\xA5", buf, sizeof buf);
		MOLBFaultSimReset();
		if (r >= 0) {
			EXPECT_EQ(r, 2);
			EXPECT_STREQ(buf, "\x93\xFA");
			EXPECT_EQ(nth, 3);
			break;
		}
		EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_NO_MEMORY) << nth;
		EXPECT_STREQ(buf, "") << nth;
	}
}


// glibc's iconv, one whole conversion; nullopt where it refuses the input.
std::optional<std::string> Iconv(const char *to, const char *from, const std::string &in)
{
	iconv_t cd = iconv_open(to, from);
	if (cd == (iconv_t)-1)
		return std::nullopt;
	std::string out(in.size() * 4 + 8, '\0');
	char *pin = (char *)in.data(), *pout = out.data();
	size_t nin = in.size(), nout = out.size();
	size_t r = iconv(cd, &pin, &nin, &pout, &nout);
	if (r != (size_t)-1)
		r = iconv(cd, nullptr, nullptr, &pout, &nout);
	iconv_close(cd);
	// A character that iconv only approximates (r > 0) judges nothing.
	if (r != 0 || nin != 0)
		return std::nullopt;
	out.resize(pout - out.data());
	return out;
}

std::string HexBytes(const std::string &bytes)
{
	std::ostringstream s;
	for (unsigned char c : bytes)
		s << std::hex << std::uppercase << (c < 16 ? "0" : "") << (int)c;
	return s.str();
}

// Where ICU's tables, which ours are made from, and glibc's differ; each must be met.
struct IconvDifference {
	const char *iconvName;
	const char *utf8;
	const char *ours;
} const kIconvDifferences[] = {
	// ICU reads 0xE6 as the Greek mu and has no micro sign.
	{"CP437", "\xC2\xB5", "\x1A"},
	{"CP861", "\xC2\xB5", "\x1A"},
	// ICU leaves 0xAA unassigned; glibc has the not sign there.
	{"CP852", "\xC2\xAC", "\x1A"},
	// The code page's own round trips of the double box drawings; glibc keeps the older places.
	{"CP950", "\xE2\x95\x90", "\xF9\xF9"},
	{"CP950", "\xE2\x95\x9E", "\xF9\xE9"},
	{"CP950", "\xE2\x95\xAA", "\xF9\xEA"},
	{"CP950", "\xE2\x95\xA1", "\xF9\xEB"},
	// The table's 0xC6 is INCREMENT, its private-use sign U+F8FF; glibc has Delta and U+E01E.
	{"MACINTOSH", "\xCE\x94", "?"},
	{"MACINTOSH", "\xEE\x80\x9E", "?"},
	// 0xFF is the euro sign in the current table; glibc keeps the currency sign.
	{"MAC-CYRILLIC", "\xC2\xA4", "?"},
};

// Every character that glibc's iconv can read from the code page (every byte, and every
// lead and trail pair of the double-byte ones) is converted from UTF-8 by us and by
// iconv; the bytes must agree but for the differences listed.
TEST(UnicodeToCodePage, AgreesWithIconv)
{
	std::map<std::pair<std::string, std::string>, std::string> differences;
	for (const IconvDifference &d : kIconvDifferences)
		differences[{d.iconvName, d.utf8}] = d.ours;
	std::set<std::pair<std::string, std::string>> met;
	struct {
		int32_t index;
		const char *iconvName;
		bool doubleByte;
	} pages[] = {
		{2, "CP437", false},   {3, "CP737", false},  {4, "CP850", false},
		{5, "CP852", false},   {6, "CP857", false},  {7, "CP861", false},
		{8, "CP866", false},   {9, "CP932", true},   {10, "CP936", true},
		{11, "CP949", true},   {12, "CP950", true},  {13, "CP1250", false},
		{14, "CP1251", false}, {15, "CP1252", false}, {16, "CP1253", false},
		{17, "CP1254", false}, {18, "MACINTOSH", false}, {24, "MAC-CYRILLIC", false},
	};
	for (const auto &page : pages) {
		std::vector<std::string> sequences;
		for (int b = 1; b < 256; b++)
			sequences.push_back(std::string(1, (char)b));
		for (int lead = 0x81; page.doubleByte && lead < 0xFF; lead++)
			for (int trail = 0x40; trail < 0xFF; trail++)
				sequences.push_back(std::string{(char)lead, (char)trail});
		size_t judged = 0;
		std::vector<std::string> mismatches;
		for (const std::string &seq : sequences) {
			std::optional<std::string> utf8 = Iconv("UTF-8", page.iconvName, seq);
			if (!utf8)
				continue;
			std::optional<std::string> expected = Iconv(page.iconvName, "UTF-8", *utf8);
			if (!expected)
				continue;
			char buf[16];
			int32_t r = MOLBUnicodeStrUTF8ToCP(page.index, utf8->c_str(), buf, sizeof buf);
			judged++;
			auto known = differences.find({page.iconvName, *utf8});
			if (known != differences.end() && r >= 0 && std::string(buf, r) == known->second) {
				met.insert(known->first);
				continue;
			}
			if (r < 0 || std::string(buf, r) != *expected)
				mismatches.push_back(HexBytes(*utf8) + ": iconv " + HexBytes(*expected) +
				                     " ours " + (r < 0 ? "fails" : HexBytes(std::string(buf, r))));
		}
		EXPECT_GT(judged, page.doubleByte ? 5000u : 120u) << page.iconvName;
		std::string shown;
		for (size_t i = 0; i < mismatches.size() && i < 40; i++)
			shown += mismatches[i] + "\n";
		EXPECT_EQ(mismatches.size(), 0u) << page.iconvName << " (UTF-8: bytes)\n" << shown;
	}
	for (const auto &[key, ours] : differences)
		if (!met.count(key))
			ADD_FAILURE() << "difference not met: " << key.first << " " << HexBytes(key.second);
}


struct StopConverter {
	UConverter *cnv = nullptr;
	explicit StopConverter(const std::string &name)
	{
		UErrorCode status = U_ZERO_ERROR;
		cnv = ucnv_open(name.c_str(), &status);
		ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
		ucnv_setFromUCallBack(cnv, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
		if (U_FAILURE(status)) {
			ucnv_close(cnv);
			cnv = nullptr;
		}
	}
	~StopConverter() { ucnv_close(cnv); }
	std::string ToUnicode(const std::string &bytes)
	{
		UChar out[8];
		UErrorCode status = U_ZERO_ERROR;
		int32_t n = ucnv_toUChars(cnv, out, 8, bytes.data(), (int32_t)bytes.size(), &status);
		return U_FAILURE(status) ? u_errorName(status) : std::string((char *)out, n * 2);
	}
	std::string FromUnicode(UChar32 cp)
	{
		UChar in[2];
		int32_t n = 0;
		U16_APPEND_UNSAFE(in, n, cp);
		char out[8];
		UErrorCode status = U_ZERO_ERROR;
		int32_t cb = ucnv_fromUChars(cnv, out, sizeof out, in, n, &status);
		return U_FAILURE(status) ? u_errorName(status) : std::string(out, cb);
	}
};

// Each table made at build time maps exactly as the ICU converter it was made from, in
// both directions, but for the C0 controls and DEL, which map to themselves.
TEST(UnicodeConverter, TablesMatchTheirICUSources)
{
	std::optional<std::string> list =
		testkit::ReadFile(ZEPA_TEST_SOURCE_DIR "/../sdk/codepages/codepages.txt");
	ASSERT_TRUE(list);
	std::istringstream lines(*list);
	std::string line;
	size_t tables = 0;
	while (std::getline(lines, line)) {
		if (line.empty() || line[0] == '#')
			continue;
		std::istringstream fields(line);
		std::string name, source;
		fields >> name >> source;
		StopConverter ours(name), icu(source);
		ASSERT_NE(ours.cnv, nullptr) << name;
		ASSERT_NE(icu.cnv, nullptr) << source;
		tables++;
		std::vector<std::string> sequences;
		for (int b = 0; b < 256; b++)
			sequences.push_back(std::string(1, (char)b));
		if (ucnv_getMaxCharSize(icu.cnv) == 2)
			for (int lead = 0x80; lead < 0x100; lead++)
				for (int trail = 0; trail < 0x100; trail++)
					sequences.push_back(std::string{(char)lead, (char)trail});
		auto control = [](UChar32 c) { return c < 0x20 || c == 0x7F; };
		std::vector<std::string> differ;
		for (const std::string &seq : sequences) {
			unsigned char last = seq.back();
			if (seq.size() == 1 && control(last))
				EXPECT_EQ(ours.ToUnicode(seq), std::string({(char)last, 0})) << name;
			else if (!control(last) && ours.ToUnicode(seq) != icu.ToUnicode(seq))
				differ.push_back("bytes " + HexBytes(seq));
		}
		for (UChar32 cp = 0; cp < 0x10000; cp++) {
			if (control(cp))
				EXPECT_EQ(ours.FromUnicode(cp), std::string(1, (char)cp)) << name;
			else if ((cp < 0xD800 || cp > 0xDFFF) && ours.FromUnicode(cp) != icu.FromUnicode(cp))
				differ.push_back("U+" + HexBytes(std::string{(char)(cp >> 8), (char)cp}));
		}
		for (UChar32 cp : {0x10000, 0x1F600, 0x20000, 0x10FFFF})
			if (ours.FromUnicode(cp) != icu.FromUnicode(cp))
				differ.push_back("a supplementary code point");
		differ.resize(std::min<size_t>(differ.size(), 20));
		EXPECT_EQ(differ, std::vector<std::string>()) << name << " from " << source;
	}
	EXPECT_EQ(tables, 20u);
}


TEST(UnicodeConfCodePage, ReadsTheConfiguredLanguage)
{
	testkit::WriteFile("/etc/zepainfo.conf", "hostname=\"zepa\"\n"
	                                         "codepage=\"RUS\"\n"
	                                         "codepage_mediaservice=\"jpn\"\n");
	struct {
		int32_t kind;
		int32_t index;
	} rows[] = {{1, 14}, {2, 8}, {3, 30}, {4, 9}};
	MOLBErrorSet(kUntouched);
	for (const auto &row : rows) {
		int32_t index = -7;
		EXPECT_EQ(ZEPAConfCodePageGet(row.kind, &index), 0) << row.kind;
		EXPECT_EQ(index, row.index) << row.kind;
	}
	EXPECT_EQ(MOLBErrorGet(), kUntouched);

	// The configured code page as the password hashes use it, judged by iconv.
	int32_t index = -1;
	ASSERT_EQ(ZEPAConfCodePageGet(1, &index), 0);
	const char *text = "\xD0\x9F\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C \xE2\x84\x96" "5"; // "Пароль №5"
	char buf[32];
	int32_t r = MOLBUnicodeStrUTF8ToCP(index, text, buf, sizeof buf);
	ASSERT_GE(r, 0);
	EXPECT_EQ(std::string(buf, r), Iconv("CP1251", "UTF-8", text).value());
}

TEST(UnicodeConfCodePage, Failures)
{
	int32_t index = -7;
	MOLBErrorSet(kUntouched);
	EXPECT_EQ(ZEPAConfCodePageGet(1, nullptr), -1);
	EXPECT_EQ(MOLBErrorGet(), MOLB_ERR_BAD_PARAM);

	// No file: the key read's own failure stands.
	MOLBErrorSet(kUntouched);
	EXPECT_EQ(ZEPAConfCodePageGet(1, &index), -1);
	int32_t readCode = MOLBErrorGet();
	char value[8];
	MOLBErrorSet(kUntouched);
	EXPECT_LT(MOLBFileGetKeyValue("/etc/zepainfo.conf", "codepage", value, sizeof value, 0), 1);
	EXPECT_EQ(readCode, MOLBErrorGet());
	EXPECT_NE(readCode, kUntouched);

	struct {
		const char *file;
		int32_t kind;
		int32_t code;
	} rows[] = {
		{"hostname=\"zepa\"\n", 1, MOLB_ERR_NOT_FOUND},            // no key
		{"codepage=\"enu\"\n", 4, MOLB_ERR_NOT_FOUND},             // media service key missing
		{"codepage=\"utf8utf8\"\n", 1, MOLB_ERR_BUFFER_SMALL},     // longer than the 8-byte buffer
		{"codepage=\"xyz\"\n", 1, kUntouched},                     // no such language: no code
		{"codepage=\"enu\"\n", 5, MOLB_ERR_BAD_PARAM},             // no such kind
	};
	for (const auto &row : rows) {
		testkit::WriteFile("/etc/zepainfo.conf", row.file);
		MOLBErrorSet(kUntouched);
		index = -7;
		EXPECT_EQ(ZEPAConfCodePageGet(row.kind, &index), -1) << row.file;
		EXPECT_EQ(MOLBErrorGet(), row.code) << row.file;
		EXPECT_EQ(index, -7);
	}
}

} // namespace
