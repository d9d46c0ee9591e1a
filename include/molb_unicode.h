/* Unicode helpers of the base library: upper-casing, case-insensitive comparison and
 * character count of UTF-8 text, and conversion to the appliance's code pages. */
#ifndef MOLB_UNICODE_H
#define MOLB_UNICODE_H

#include <stdint.h>

#include <unicode/ucnv.h>
#include <unicode/ucol.h>
#include <unicode/utypes.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Kinds of ZEPAConfCodePageGet and MOLBUnicodeCodepageValueParse. */
#define MOLB_CODEPAGE_WINDOWS      1
#define MOLB_CODEPAGE_WINDOWS_ALT  2
#define MOLB_CODEPAGE_MAC          3
#define MOLB_CODEPAGE_MEDIASERVICE 4

/* The UTF-8 producers behave like snprintf: a result that does not fit leaves "" and
 * the full length (without NUL) is returned; size 0 with a NULL destination only
 * measures. */
int32_t MOLBUnicodeUTF8StrUpper(const char *szSource, char *szDest, int32_t cbDest);
int32_t MOLBUnicodeUTF8StrCaseCmp(const char *szA, const char *szB);
/* *ppDest is a malloc'd buffer of cchDest units; it is reallocated when the result
 * needs more, and then belongs to the caller as before. */
int32_t MOLBUnicodeUTF16StrUpper(const UChar *szSource, UChar **ppDest, int32_t cchDest);
int32_t MOLBUnicodeUTF8StrCountChar(const char *szSource);
int32_t MOLBUnicodeStrUTF8ToCP(int32_t iConverter, const char *szSource, char *szDest,
                               int32_t cbDest);
int32_t ZEPAConfCodePageGet(int32_t kind, int32_t *piConverter);
int32_t MOLBUnicodeCodepageValueParse(int32_t kind, const char *szCode);
int32_t MOLBUnicodeGetLocale(int32_t recheck, char **pszLocale);
UCollator *MOLBUnicodeOpenCollator(void);
UConverter *MOLBUnicodeOpenConvertor(int32_t iConverter);

#ifdef __cplusplus
}
#endif

#endif
