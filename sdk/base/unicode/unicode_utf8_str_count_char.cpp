/*
 * Counts code points by converting to UTF-16 and then counting, so a surrogate pair counts once.
 */
#include <unicode/ustring.h>

#include "error_state.h"
#include "unicode_state.h"

int32_t MOLBUnicodeUTF8StrCountChar(const char *szSource)
{
	if (!szSource) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	MOLBUnicodeBuffer<UChar> utf16;
	int32_t cch = MOLBUnicodeUTF8ToUTF16(szSource, utf16);
	if (cch < 0)
		return -1;
	return u_countChar32(utf16.get(), cch);
}
