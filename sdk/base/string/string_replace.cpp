/*
 * Replaces only the first occurrence of szOld, either into szDest or in place. Returns 1 when a
 * replacement was made and 0 when szOld is absent.
 */
#include <string.h>

#include "error_state.h"
#include "molb_string.h"

int32_t MOLBStrReplace(char *szText, const char *szOld, const char *szNew, char *szDest,
                       int32_t cbSize)
{
	if (!szText || !szOld || !szNew || cbSize < 0) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	int64_t cchText = strlen(szText);
	int64_t cchOld = strlen(szOld);
	int64_t cchNew = strlen(szNew);
	// Checked before the search, so a short buffer fails even when szOld is absent: "abc", "b",
	// "xyz" needs 3-1+3+1 = 6 bytes.
	if (cchText - cchOld + cchNew + 1 > cbSize) {
		MOLB_SET_ERROR(MOLB_ERR_BUFFER_SMALL);
		return -1;
	}
	char *found = strstr(szText, szOld);
	// Nothing is written when szOld is absent, not even to a separate destination.
	if (!found)
		return 0;
	size_t cchBefore = found - szText;
	const char *rest = found + cchOld;
	/* a destination that is the text itself is the in-place case */
	if (szDest && szDest != szText) {
		memmove(szDest, szText, cchBefore);
		memcpy(szDest + cchBefore, szNew, cchNew);
		memmove(szDest + cchBefore + cchNew, rest, strlen(rest) + 1);
	} else {
		// The tail moves first, so a szNew longer than szOld cannot overwrite it before it is
		// moved.
		memmove(found + cchNew, rest, strlen(rest) + 1);
		memcpy(found, szNew, cchNew);
	}
	return 1;
}
