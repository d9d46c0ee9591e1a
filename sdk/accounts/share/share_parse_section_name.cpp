/*
 * Copies the text after the first '[' (or the whole line) into szBuf, truncated to cbBuf-1 bytes,
 * then cuts at the last ']'.
 */
#include <string.h>

#include "error_state.h"
#include "zepa_share.h"

int32_t ZEPAShareParseSectionName(const char *szLine, char *szBuf, int32_t cbBuf)
{
	if (!szLine || !szBuf || cbBuf <= 0) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	const char *open = strchr(szLine, '[');
	const char *text = open ? open + 1 : szLine;
	size_t len = strnlen(text, static_cast<size_t>(cbBuf) - 1);
	memcpy(szBuf, text, len);
	szBuf[len] = '\0';
	// Searching the copy, "[a]b]" yields "a]b"; a ']' lost to truncation cuts nothing.
	if (char *close = strrchr(szBuf, ']'))
		*close = '\0';
	return 0;
}
