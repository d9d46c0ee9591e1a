/*
 * Looks up a code page name, ignoring case, and returns the number that the requested kind reads
 * from the matching row.
 */
#include <strings.h>
#include <syslog.h>

#include "error_state.h"
#include "unicode_state.h"

int32_t MOLBUnicodeCodepageValueParse(int32_t kind, const char *szCode)
{
	bool knownKind = kind >= MOLB_CODEPAGE_WINDOWS && kind <= MOLB_CODEPAGE_MEDIASERVICE;
	if (!szCode || !knownKind) {
		return MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_BAD_PARAM, "%s:%d Bad parameter (%d).", kind);
	}
	for (const MOLBUnicodeCodePage &row : gMOLBUnicodeCodePages) {
		if (strcasecmp(row.szCode, szCode) != 0)
			continue;
		switch (kind) {
		case MOLB_CODEPAGE_WINDOWS_ALT:
			return row.iAlt;
		case MOLB_CODEPAGE_MAC:
			// The MAC kind is the row's Windows value plus 16.
			return row.iWindows + 16;
		default:
			return row.iWindows;
		}
	}
	// An unknown name returns -1 without setting an error code.
	return -1;
}
