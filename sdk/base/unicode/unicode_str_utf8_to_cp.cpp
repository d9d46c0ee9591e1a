/*
 * Converts UTF-8 text into the encoding of a converter chosen by index. Index 0, UTF-8, hands the
 * source over unchanged. Any other index goes through UTF-16 and then that converter into a work
 * buffer sized by ICU's bound. MOLBUnicodeDeliver copies either result into the caller's buffer.
 */
#include "error_state.h"
#include "unicode_state.h"

namespace {

/* The converted text into a work buffer; its length, or -1 with the code set. */
int32_t Convert(int32_t iConverter, const char *szSource, MOLBUnicodeBuffer<char> &converted)
{
	UConverter *converter = MOLBUnicodeOpenConvertor(iConverter);
	if (!converter)
		return -1;
	MOLBUnicodeBuffer<UChar> utf16;
	int32_t cch = MOLBUnicodeUTF8ToUTF16(szSource, utf16);
	if (cch < 0)
		return -1;
	/* ICU's own bound: a stateful converter such as UTF-16 adds a byte-order mark. */
	int64_t cbBuffer =
		UCNV_GET_MAX_BYTES_FOR_STRING(static_cast<int64_t>(cch), ucnv_getMaxCharSize(converter)) + 1;
	// The size is held in int64 so a large cch cannot overflow; MOLBUnicodeAlloc returns null for
	// counts past int32.
	return MOLBUnicodeIntoBuffer(cbBuffer, converted,
		[&](char *p, int32_t cbConverted, UErrorCode *status) {
			return ucnv_fromUChars(converter, p, cbConverted, utf16.get(), cch, status);
		});
}

}

int32_t MOLBUnicodeStrUTF8ToCP(int32_t iConverter, const char *szSource, char *szDest,
                               int32_t cbDest)
{
	// A null szDest is accepted only with cbDest 0, where nothing is written.
	if (!szSource || cbDest < 0 || (!szDest && cbDest > 0) || iConverter < 0 ||
	    iConverter >= MOLB_UNICODE_CONVERTER_COUNT) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	// The source is delivered as it is, without a UTF-8 check.
	if (iConverter == 0) {
		size_t cb = strlen(szSource);
		// MOLBUnicodeDeliver takes an int32 length.
		if (cb > INT32_MAX) {
			MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
			return -1;
		}
		return MOLBUnicodeDeliver(szSource, static_cast<int32_t>(cb), szDest, cbDest);
	}
	MOLBUnicodeBuffer<char> converted;
	int32_t cb = Convert(iConverter, szSource, converted);
	if (cb < 0) {
		// This empties the destination so that no stale text is left behind.
		if (cbDest > 0)
			szDest[0] = '\0';
		return -1;
	}
	return MOLBUnicodeDeliver(converted.get(), cb, szDest, cbDest);
}
