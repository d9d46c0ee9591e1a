/* Private state of the Unicode family (locale, tables, caches of ICU objects) and the
 * work-buffer steps its operations share. */
#ifndef MOLB_UNICODE_STATE_H
#define MOLB_UNICODE_STATE_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "error_state.h"
#include "holders.h"
#include "molb_unicode.h"

#define MOLB_UNICODE_LOCALE_SIZE 32
#define MOLB_UNICODE_LOCALE_COUNT 11
#define MOLB_UNICODE_CODEPAGE_COUNT 20
#define MOLB_UNICODE_CONVERTER_COUNT 34

struct MOLBUnicodeCodePage {
	const char *szCode; /* as written in the "codepage" key */
	int32_t iWindows;   /* column A */
	int32_t iAlt;       /* column B */
};

extern char gMOLBUnicodeLocale[MOLB_UNICODE_LOCALE_SIZE];
extern int32_t gMOLBUnicodeLocaleChecked;
extern const char *const gMOLBUnicodeLocales[MOLB_UNICODE_LOCALE_COUNT];
extern const MOLBUnicodeCodePage gMOLBUnicodeCodePages[MOLB_UNICODE_CODEPAGE_COUNT];
extern const char *const gMOLBUnicodeConverterNames[MOLB_UNICODE_CONVERTER_COUNT];
extern UCollator *gMOLBUnicodeCollator;
extern UConverter *gMOLBUnicodeConverters[MOLB_UNICODE_CONVERTER_COUNT];

template <class T> using MOLBUnicodeBuffer = molb::MallocPtr<T[]>;

/* A work buffer of count elements; NULL (no code set) when it cannot be had, also when
 * the count leaves the int32 lengths that ICU takes. */
template <class T> MOLBUnicodeBuffer<T> MOLBUnicodeAlloc(int64_t count);

/* One ICU pass into a fresh work buffer of count elements: pass(buffer, capacity,
 * &status) returns the result's length. That length, or -1 with MOLB_ERR_NO_MEMORY (no
 * buffer) or MOLB_ERR_LOWER_LAYER (ICU failed, the buffer freed again). */
template <class T, class Pass>
int32_t MOLBUnicodeIntoBuffer(int64_t count, MOLBUnicodeBuffer<T> &buffer, Pass pass)
{
	buffer = MOLBUnicodeAlloc<T>(count);
	if (!buffer) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		return -1;
	}
	UErrorCode status = U_ZERO_ERROR;
	int32_t length = pass(buffer.get(), static_cast<int32_t>(count), &status);
	if (U_FAILURE(status)) {
		buffer.reset();
		MOLB_SET_ERROR(MOLB_ERR_LOWER_LAYER);
		return -1;
	}
	return length;
}

/* UTF-8 to a NUL-terminated UTF-16 work buffer of 2 x strlen + 1 units; its length,
 * or -1 with MOLB_ERR_NO_MEMORY or MOLB_ERR_LOWER_LAYER (invalid UTF-8). */
int32_t MOLBUnicodeUTF8ToUTF16(const char *szSource, MOLBUnicodeBuffer<UChar> &utf16);

/* The same, upper-cased; its length, or -1 with the code set. */
int32_t MOLBUnicodeUTF8ToUpperUTF16(const char *szSource, MOLBUnicodeBuffer<UChar> &upper);

/* The snprintf-like delivery of the UTF-8 producers (source and destination may
 * overlap); returns cbResult. */
int32_t MOLBUnicodeDeliver(const char *pResult, int32_t cbResult, char *szDest, int32_t cbDest);

#endif
