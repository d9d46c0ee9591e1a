/*
 * Upper-cases a NUL-terminated UTF-16 string by the locale from MOLBUnicodeGetLocale(0) into the
 * caller's heap buffer. When the result and its terminator do not fit, the buffer is grown with
 * realloc and the casing is redone. For example, with cchDest 4 and a 4-unit result, 4 is not
 * below 4, so the buffer grows to 5 units.
 */
#include <unicode/ustring.h>

#include "error_state.h"
#include "fault_sim.h"
#include "unicode_state.h"

int32_t MOLBUnicodeUTF16StrUpper(const UChar *szSource, UChar **ppDest, int32_t cchDest)
{
	// *ppDest must already be allocated, since it may be passed to realloc.
	if (!szSource || !ppDest || !*ppDest || cchDest <= 0) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	char *szLocale = nullptr;
	if (MOLBUnicodeGetLocale(0, &szLocale) < 0)
		return -1;
	int32_t cchSource = u_strlen(szSource);
	UErrorCode status = U_ZERO_ERROR;
	int32_t cch = u_strToUpper(*ppDest, cchDest, szSource, cchSource, szLocale, &status);
	// Overflow is not a failure here: cch then holds the length that is needed.
	if (U_FAILURE(status) && status != U_BUFFER_OVERFLOW_ERROR) {
		MOLB_SET_ERROR(MOLB_ERR_LOWER_LAYER);
		return -1;
	}
	/* A result that fills the buffer exactly comes back unterminated: grow it too. */
	if (cch < cchDest)
		return cch;
	UChar *pGrown = nullptr;
	// The bound keeps cch + 1 inside the int32 capacity of the second call.
	if (cch < INT32_MAX && !MOLB_FAULT(MOLB_FAULT_ALLOC))
		pGrown = static_cast<UChar *>(realloc(*ppDest, (static_cast<size_t>(cch) + 1) * sizeof(UChar)));
	// When realloc fails, *ppDest still points at the caller's old buffer.
	if (!pGrown) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		return -1;
	}
	*ppDest = pGrown;
	status = U_ZERO_ERROR;
	cch = u_strToUpper(pGrown, cch + 1, szSource, cchSource, szLocale, &status);
	if (U_FAILURE(status)) {
		MOLB_SET_ERROR(MOLB_ERR_LOWER_LAYER);
		return -1;
	}
	return cch;
}
