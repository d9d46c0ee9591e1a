#include "error_state.h"
#include "unicode_state.h"

// Opens the collator for the checked locale once and returns that cached collator on later calls.
UCollator *MOLBUnicodeOpenCollator(void)
{
	if (gMOLBUnicodeCollator)
		return gMOLBUnicodeCollator;
	char *szLocale = nullptr;
	// When the locale is not among the known ones, no collator is opened.
	if (MOLBUnicodeGetLocale(0, &szLocale) < 0)
		return nullptr;
	UErrorCode status = U_ZERO_ERROR;
	UCollator *collator = ucol_open(szLocale, &status);
	if (U_FAILURE(status) || !collator) {
		/* Left empty, so that a later call tries again. */
		ucol_close(collator);
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return nullptr;
	}
	gMOLBUnicodeCollator = collator;
	return collator;
}
