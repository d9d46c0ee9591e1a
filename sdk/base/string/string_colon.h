/* Private to the colon escaping of the string family. */
#ifndef MOLB_STRING_COLON_H
#define MOLB_STRING_COLON_H

#include <stdint.h>
#include <string.h>

/* Whether the destination of cbSize bytes shares a byte with the source and its NUL:
 * a copy between the two would read what it has already written. */
inline bool ColonBuffersOverlap(const char *szSource, const char *szDest, int32_t cbSize)
{
	if (szSource == szDest)
		return true;
	uintptr_t src = reinterpret_cast<uintptr_t>(szSource);
	uintptr_t dst = reinterpret_cast<uintptr_t>(szDest);
	return dst < src + strlen(szSource) + 1 && src < dst + static_cast<uint32_t>(cbSize);
}

#endif
