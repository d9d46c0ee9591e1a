#include <string.h>

#include "molb_hash.h"

int32_t MOLBFileCheckPairFormat(const char *szPairFormat)
{
	if (!szPairFormat)
		return 1;
	const char *key = strstr(szPairFormat, "%s");
	const char *equals = key ? strchr(key, '=') : nullptr;
	const char *value = equals ? strstr(equals, "%s") : nullptr;
	if (!value || !strchr(value, '\n'))
		return 0;
	/* The format is handed to fprintf with exactly two strings: any other conversion
	 * would read an argument that is not there. */
	int conversions = 0;
	for (const char *p = strchr(szPairFormat, '%'); p; p = strchr(p, '%')) {
		if (p[1] == '%') {
			p += 2;
			continue;
		}
		if (p[1] != 's')
			return 0;
		conversions++;
		p += 2;
	}
	return conversions == 2;
}
