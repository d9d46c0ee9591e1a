// Passwords from arbitrary bytes (cut at the first NUL) through both SMB hashes: nothing
// may crash, both must refuse exactly the texts that ICU refuses as UTF-8, and the NT
// hash must be the MD4 of ICU's UTF-16 form of at most 127 units, no pair cut.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <unicode/ustring.h>

#include "fuzz_files.h"
#include "molb_error.h"
#include "molb_unicode.h"
#include "zepa_encoding_smb.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	fuzz::Lay("/etc/zepainfo.conf", "codepage=\"enu\"\n");
	int32_t index = -1;
	fuzz::Check(ZEPAConfCodePageGet(1, &index) == 0 && MOLBUnicodeOpenConvertor(index) != nullptr,
	            "converter tables not found (ICU_DATA)");
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string text(reinterpret_cast<const char *>(data), size);
	text.resize(strlen(text.c_str()));
	const char *s = text.c_str();

	std::vector<UChar> utf16(text.size() + 1);
	int32_t units = 0;
	UErrorCode status = U_ZERO_ERROR;
	u_strFromUTF8(utf16.data(), (int32_t)utf16.size(), &units, s, (int32_t)text.size(), &status);
	bool valid = U_SUCCESS(status);

	unsigned char nt[16], lm[16];
	int r = ZEPAEncodingSmbMD4Hash(s, nt, sizeof nt);
	fuzz::Check((r == 0) == valid, "NT hash and ICU disagree on validity");
	fuzz::Check(r == 0 || MOLBErrorGet() == MOLB_ERR_LOWER_LAYER, "NT hash failed with a wrong code");
	if (valid) {
		if (units > 127)
			units = U16_IS_LEAD(utf16[126]) ? 126 : 127;
		std::string message;
		for (int32_t i = 0; i < units; i++) {
			message += (char)(utf16[i] & 0xFF);
			message += (char)(utf16[i] >> 8);
		}
		unsigned char expected[16];
		ZEPAEncodingSmbMD4((const unsigned char *)message.data(), message.size(), expected);
		fuzz::Check(memcmp(nt, expected, 16) == 0, "NT hash is not the MD4 of the UTF-16 form");
	}

	r = ZEPAEncodingSmbLMHash(s, lm, sizeof lm);
	int32_t cbUpper = valid ? MOLBUnicodeUTF8StrUpper(s, nullptr, 0) : -1;
	fuzz::Check((r == 0) == (valid && cbUpper < 128), "LM hash refused a text it can take");
	return 0;
}
