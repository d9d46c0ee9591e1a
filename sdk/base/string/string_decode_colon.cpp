#include <string.h>

#include "error_state.h"
#include "molb_string.h"
#include "string_colon.h"

int32_t MOLBStrDecodeColon(const char *szSource, char *szDest, int32_t cbSize)
{
	if (!szSource || !szDest || cbSize < 0 || ColonBuffersOverlap(szSource, szDest, cbSize)) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	/* the unescaped text is never longer than the source */
	if (static_cast<int64_t>(strlen(szSource)) + 1 > cbSize) {
		MOLB_SET_ERROR(MOLB_ERR_BUFFER_SMALL);
		return -1;
	}
	char *out = szDest;
	for (const char *p = szSource; *p; p++) {
		if (*p != ';') {
			*out++ = *p;
			continue;
		}
		/* a ';' that starts no known pair ends the text */
		if (p[1] == ',')
			*out++ = ':';
		else if (p[1] == ';')
			*out++ = ';';
		else
			break;
		p++;
	}
	*out = '\0';
	return static_cast<int32_t>(out - szDest);
}
