/*
 * Upper-cases UTF-8 into a UTF-16 work buffer. The text is converted first, the result buffer gets
 * 2 x units + 1, and MOLBUnicodeUTF16StrUpper fills it, growing it if needed.
 */
#include "error_state.h"
#include "unicode_state.h"

int32_t MOLBUnicodeUTF8ToUpperUTF16(const char *szSource, MOLBUnicodeBuffer<UChar> &upper)
{
	MOLBUnicodeBuffer<UChar> utf16;
	int32_t cch = MOLBUnicodeUTF8ToUTF16(szSource, utf16);
	if (cch < 0)
		return -1;
	int64_t cchUpper = 2 * static_cast<int64_t>(cch) + 1;
	upper = MOLBUnicodeAlloc<UChar>(cchUpper);
	if (!upper) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		return -1;
	}
	/* The upper-casing may move the buffer; it stays ours either way. */
	UChar *p = upper.release();
	int32_t cchResult = MOLBUnicodeUTF16StrUpper(utf16.get(), &p, static_cast<int32_t>(cchUpper));
	// The buffer is taken back even on failure, because the pointer may have moved.
	upper.reset(p);
	// On failure the caller gets a null buffer with -1.
	if (cchResult < 0)
		upper.reset();
	return cchResult;
}
