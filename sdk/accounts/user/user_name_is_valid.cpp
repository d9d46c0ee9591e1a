/*
 * Accepts a non-empty name of at most ZEPA_USER_NAME_MAX_CHARS UTF-8 characters, built from ASCII
 * letters, digits, space, '-', '.', '_' or bytes of 0x80 and up. The name must not start with '-'
 * or a space, must not end with a space, and must not be "." or "..". Returns 1 or 0.
 */
#include <string.h>

#include "molb_unicode.h"
#include "zepa_user_db.h"

int ZEPAUserNameIsValid(const char *szName)
{
	if (!szName || !*szName)
		return 0;
	// "." and ".." name directories: a home or a path built from them escapes
	if (strcmp(szName, ".") == 0 || strcmp(szName, "..") == 0)
		return 0;
	int cch = MOLBUnicodeUTF8StrCountChar(szName);
	if (cch <= 0 || cch > ZEPA_USER_NAME_MAX_CHARS)
		return 0;
	size_t len = strlen(szName);
	if (szName[0] == '-' || szName[0] == ' ' || szName[len - 1] == ' ')
		return 0;
	for (const unsigned char *p = reinterpret_cast<const unsigned char *>(szName); *p; p++) {
		unsigned char c = *p;
		bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
		          c == ' ' || c == '-' || c == '.' || c == '_' || c >= 0x80;
		if (!ok)
			return 0;
	}
	return 1;
}
