/*
 * A valid share name is non-empty, starts with neither '-' nor a space, and does not end in a
 * space. It holds only ASCII letters, digits, space, '-', '.', '_' or non-ASCII bytes.
 */
#include <string.h>

#include "molb_unicode.h"
#include "zepa_share.h"

int32_t ZEPAShareNameIsValid(const char *szName)
{
	if (!szName || !szName[0])
		return 0;
	size_t len = strlen(szName);
	if (szName[0] == '-' || szName[0] == ' ' || szName[len - 1] == ' ')
		return 0;
	for (size_t i = 0; i < len; i++) {
		unsigned char c = static_cast<unsigned char>(szName[i]);
		bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
		          c == ' ' || c == '-' || c == '.' || c == '_' || c >= 0x80;
		if (!ok)
			return 0;
	}
	// Counts UTF-8 characters, not bytes, so a 40-byte name of multibyte letters can still pass; a
	// negative count fails.
	int32_t chars = MOLBUnicodeUTF8StrCountChar(szName);
	return chars > 0 && chars <= 32 ? 1 : 0;
}
