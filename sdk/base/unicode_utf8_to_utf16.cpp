/*
 * Converts UTF-8 to NUL-terminated UTF-16. It allocates 2 x strlen + 1 units and makes one
 * u_strFromUTF8 pass.
 */
#include <unicode/ustring.h>

#include "error_state.h"
#include "unicode_state.h"

int32_t MOLBUnicodeUTF8ToUTF16(const char *szSource, MOLBUnicodeBuffer<UChar> &utf16)
{
	size_t cbSource = strlen(szSource);
	int64_t cchBuffer = 2 * static_cast<int64_t>(cbSource) + 1;
	// Any count past int32 yields null, so the casts below do not truncate.
	utf16 = MOLBUnicodeAlloc<UChar>(cchBuffer);
	if (!utf16) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		return -1;
	}
	UErrorCode status = U_ZERO_ERROR;
	int32_t cch = 0;
	u_strFromUTF8(utf16.get(), static_cast<int32_t>(cchBuffer), &cch, szSource,
	              static_cast<int32_t>(cbSource), &status);
	if (U_FAILURE(status)) {
		utf16.reset();
		MOLB_SET_ERROR(MOLB_ERR_LOWER_LAYER);
		return -1;
	}
	// This stays in range: UTF-16 needs at most one unit per UTF-8 byte, so cch is at most strlen,
	// which is below the capacity.
	utf16[cch] = 0;
	return cch;
}
