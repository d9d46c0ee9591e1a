/*
 * Escapes ':' as ";," and ';' as ";;", so MOLBStrDecodeColon can turn the text back.
 */
#include <string.h>

#include "error_state.h"
#include "molb_string.h"
#include "string_colon.h"

int32_t MOLBStrEncodeColon(const char *szSource, char *szDest, int32_t cbSize)
{
	if (!szSource || !szDest || cbSize < 0 || ColonBuffersOverlap(szSource, szDest, cbSize)) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	// Each ':' or ';' adds one byte: "a:b;" is 4 long, escapes to "a;,b;;" of 6, and needs cbSize
	// 7.
	int64_t cchEscaped = strlen(szSource);
	for (const char *p = szSource; *p; p++) {
		if (*p == ':' || *p == ';')
			cchEscaped++;
	}
	/* measured first, so a short buffer is left as it was */
	if (cchEscaped + 1 > cbSize) {
		MOLB_SET_ERROR(MOLB_ERR_BUFFER_SMALL);
		return -1;
	}
	char *out = szDest;
	for (const char *p = szSource; *p; p++) {
		if (*p == ':' || *p == ';') {
			*out++ = ';';
			*out++ = *p == ':' ? ',' : ';';
		} else {
			*out++ = *p;
		}
	}
	*out = '\0';
	// The escaped length, without the NUL.
	return static_cast<int32_t>(cchEscaped);
}
