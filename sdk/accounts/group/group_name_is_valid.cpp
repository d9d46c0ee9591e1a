/*
 * Returns 1 for a name made of ASCII letters, digits, '.', '-', '_', inner spaces or bytes of 0x80
 * and up, not starting with '-', and 1 to 15 UTF-8 characters long; otherwise 0.
 */
#include <string.h>

#include "group_private.h"

int32_t ZEPAGroupNameIsValid(const char *szName)
{
	if (!szName || szName[0] == '\0')
		return 0;
	size_t len = strlen(szName);
	if (szName[0] == '-' || szName[0] == ' ' || szName[len - 1] == ' ')
		return 0;
	for (const unsigned char *p = (const unsigned char *)szName; *p; p++) {
		unsigned char c = *p;
		bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
		          c == '.' || c == '-' || c == '_' || c == ' ' || c >= 0x80;
		if (!ok)
			return 0;
	}
	int32_t cch = MOLBUnicodeUTF8StrCountChar(szName);
	return cch > 0 && cch <= 15 ? 1 : 0;
}
