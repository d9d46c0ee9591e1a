// UTF-8 text from arbitrary bytes (cut at the first NUL) through every Unicode helper:
// nothing may crash, valid input must succeed everywhere and invalid input fail
// everywhere, and the snprintf-like results must agree with their length queries.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "molb_error.h"
#include "molb_unicode.h"

namespace {

void Check(bool ok, const char *what)
{
	if (!ok) {
		fprintf(stderr, "unicode_fuzz: %s\n", what);
		abort();
	}
}

// One single-byte and one double-byte table made at build time, and UTF-16.
const int32_t kConverters[] = {1, 9, 15};

// A producer's result in a buffer of every interesting size: the exact fit, one short,
// and none at all must all follow the snprintf convention.
template <class Produce> int32_t CheckProducer(Produce produce, std::string *out)
{
	int32_t length = produce(nullptr, 0);
	if (length < 0)
		return length;
	std::vector<char> buf(length + 1, 'x');
	Check(produce(buf.data(), length + 1) == length, "result differs from the length query");
	Check(buf[length] == '\0', "exact fit not terminated");
	out->assign(buf.data(), length);
	if (length > 0) {
		std::fill(buf.begin(), buf.end(), 'x');
		Check(produce(buf.data(), length) == length && buf[0] == '\0', "short buffer not emptied");
	}
	return length;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	// Without the tables every conversion would just fail, and fuzz nothing.
	for (int32_t index : kConverters)
		Check(MOLBUnicodeOpenConvertor(index) != nullptr, "converter tables not found (ICU_DATA)");
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string text(reinterpret_cast<const char *>(data), size);
	text.resize(strlen(text.c_str()));
	const char *s = text.c_str();

	int32_t count = MOLBUnicodeUTF8StrCountChar(s);
	bool valid = count >= 0;
	Check(valid || MOLBErrorGet() == MOLB_ERR_LOWER_LAYER, "count failed with a wrong code");
	Check(!valid || count <= (int32_t)text.size(), "more code points than bytes");

	std::string upper;
	int32_t cbUpper = CheckProducer(
		[&](char *dest, int32_t cb) { return MOLBUnicodeUTF8StrUpper(s, dest, cb); }, &upper);
	Check((cbUpper >= 0) == valid, "upper-casing and counting disagree on validity");
	if (valid) {
		Check(MOLBUnicodeUTF8StrCountChar(upper.c_str()) >= 0, "upper-casing made invalid UTF-8");
		Check(MOLBUnicodeUTF8StrCaseCmp(s, upper.c_str()) == 0, "text differs from its upper case");
		Check(MOLBUnicodeUTF8StrCaseCmp(s, s) == 0, "text differs from itself");
	} else {
		Check(MOLBUnicodeUTF8StrCaseCmp(s, "a") == -2 && MOLBUnicodeUTF8StrCaseCmp("a", s) == -2,
		      "comparison took invalid UTF-8");
	}

	// Halves compared both ways must give opposite answers.
	std::string a = text.substr(0, text.size() / 2), b = text.substr(text.size() / 2);
	int32_t ab = MOLBUnicodeUTF8StrCaseCmp(a.c_str(), b.c_str());
	int32_t ba = MOLBUnicodeUTF8StrCaseCmp(b.c_str(), a.c_str());
	Check(ab == -2 ? ba == -2 : ab == -ba, "comparison is not antisymmetric");

	for (int32_t index : kConverters) {
		std::string converted;
		int32_t cb = CheckProducer(
			[&](char *dest, int32_t n) { return MOLBUnicodeStrUTF8ToCP(index, s, dest, n); }, &converted);
		Check((cb >= 0) == valid, "conversion and counting disagree on validity");
	}
	std::string same;
	Check(CheckProducer([&](char *dest, int32_t n) { return MOLBUnicodeStrUTF8ToCP(0, s, dest, n); },
	                    &same) == (int32_t)text.size() && same == text,
	      "UTF-8 is not passed through");
	return 0;
}
