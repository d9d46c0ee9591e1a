/*
 * Hands out the process locale and checks it against the list of known locales, caching a
 * successful check.
 */
#include "error_state.h"
#include "unicode_state.h"

int32_t MOLBUnicodeGetLocale(int32_t recheck, char **pszLocale)
{
	if (!pszLocale) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	*pszLocale = gMOLBUnicodeLocale;
	// With recheck 0 an earlier success is reused; any other value scans the list again.
	if (recheck == 0 && gMOLBUnicodeLocaleChecked)
		return 1;
	for (const char *szLocale : gMOLBUnicodeLocales) {
		if (strcmp(szLocale, gMOLBUnicodeLocale) == 0) {
			gMOLBUnicodeLocaleChecked = 1;
			return 1;
		}
	}
	// *pszLocale has already been set even on this failure.
	MOLB_SET_ERROR(MOLB_ERR_NOT_FOUND);
	return -1;
}
