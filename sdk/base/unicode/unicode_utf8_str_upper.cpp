#include <unicode/ustring.h>

#include "error_state.h"
#include "unicode_state.h"

namespace {

/* The upper-cased text into a work buffer; its length, or -1 with the code set. The
 * source is read to the end before the caller's buffer is touched, so the two may be
 * the same. */
int32_t UpperUTF8(const char *szSource, MOLBUnicodeBuffer<char> &utf8)
{
	MOLBUnicodeBuffer<UChar> upper;
	int32_t cchUpper = MOLBUnicodeUTF8ToUpperUTF16(szSource, upper);
	if (cchUpper < 0)
		return -1;
	return MOLBUnicodeIntoBuffer(6 * static_cast<int64_t>(cchUpper) + 1, utf8,
		[&](char *p, int32_t cbBuffer, UErrorCode *status) {
			int32_t cb = 0;
			u_strToUTF8(p, cbBuffer, &cb, upper.get(), cchUpper, status);
			return cb;
		});
}

}

int32_t MOLBUnicodeUTF8StrUpper(const char *szSource, char *szDest, int32_t cbDest)
{
	if (!szSource || cbDest < 0 || (!szDest && cbDest > 0)) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	if (*szSource == '\0')
		return MOLBUnicodeDeliver("", 0, szDest, cbDest);
	MOLBUnicodeBuffer<char> utf8;
	int32_t cb = UpperUTF8(szSource, utf8);
	if (cb < 0) {
		/* No stale text for a caller that skips the check. */
		if (cbDest > 0)
			szDest[0] = '\0';
		return -1;
	}
	return MOLBUnicodeDeliver(utf8.get(), cb, szDest, cbDest);
}
