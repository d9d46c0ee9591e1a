#include <unicode/ustring.h>

#include "error_state.h"
#include "fault_sim.h"
#include "unicode_state.h"

template <class T> MOLBUnicodeBuffer<T> MOLBUnicodeAlloc(int64_t count)
{
	/* ICU measures in int32: a larger buffer could never be filled in one pass. */
	if (count <= 0 || count > INT32_MAX || MOLB_FAULT(MOLB_FAULT_ALLOC))
		return nullptr;
	return MOLBUnicodeBuffer<T>(static_cast<T *>(malloc(static_cast<size_t>(count) * sizeof(T))));
}

template MOLBUnicodeBuffer<char> MOLBUnicodeAlloc<char>(int64_t count);
template MOLBUnicodeBuffer<UChar> MOLBUnicodeAlloc<UChar>(int64_t count);

// Its errors keep naming the file it was known by.
#pragma push_macro("MOLB_SOURCE")
#undef MOLB_SOURCE
#define MOLB_SOURCE "unicode_utf8_to_utf16"

int32_t MOLBUnicodeUTF8ToUTF16(const char *szSource, MOLBUnicodeBuffer<UChar> &utf16)
{
	size_t cbSource = strlen(szSource);
	int32_t cch = MOLBUnicodeIntoBuffer(2 * static_cast<int64_t>(cbSource) + 1, utf16,
		[&](UChar *p, int32_t cchBuffer, UErrorCode *status) {
			int32_t n = 0;
			u_strFromUTF8(p, cchBuffer, &n, szSource, static_cast<int32_t>(cbSource), status);
			return n;
		});
	if (cch >= 0)
		utf16[cch] = 0;
	return cch;
}

#pragma pop_macro("MOLB_SOURCE")

// Its errors keep naming the file it was known by.
#pragma push_macro("MOLB_SOURCE")
#undef MOLB_SOURCE
#define MOLB_SOURCE "unicode_utf8_to_upper_utf16"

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
	upper.reset(p);
	if (cchResult < 0)
		upper.reset();
	return cchResult;
}

#pragma pop_macro("MOLB_SOURCE")

int32_t MOLBUnicodeDeliver(const char *pResult, int32_t cbResult, char *szDest, int32_t cbDest)
{
	if (cbDest <= 0)
		return cbResult;
	if (cbResult < cbDest) {
		/* The result may be the caller's own source. */
		memmove(szDest, pResult, static_cast<size_t>(cbResult));
		szDest[cbResult] = '\0';
	} else {
		szDest[0] = '\0';
	}
	return cbResult;
}
