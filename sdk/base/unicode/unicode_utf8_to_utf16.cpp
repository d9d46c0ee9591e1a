/*
 * Converts UTF-8 to NUL-terminated UTF-16 in a single ICU pass of 2 x strlen + 1 units.
 */
#include <unicode/ustring.h>

#include "unicode_state.h"

int32_t MOLBUnicodeUTF8ToUTF16(const char *szSource, MOLBUnicodeBuffer<UChar> &utf16)
{
	size_t cbSource = strlen(szSource);
	int32_t cch = MOLBUnicodeIntoBuffer(2 * static_cast<int64_t>(cbSource) + 1, utf16,
		[&](UChar *p, int32_t cchBuffer, UErrorCode *status) {
			int32_t n = 0;
			u_strFromUTF8(p, cchBuffer, &n, szSource, static_cast<int32_t>(cbSource), status);
			return n;
		});
	// The terminator always fits, since cch never exceeds strlen.
	if (cch >= 0)
		utf16[cch] = 0;
	return cch;
}
