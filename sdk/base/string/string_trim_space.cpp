#include <stdint.h>
#include <string.h>

#include "error_state.h"
#include "molb_string.h"
#include "string_trim.h"

int32_t MOLBStrTrimSpace(char *szSource, char *szDest)
{
	if (szSource == NULL) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	size_t len = strlen(szSource);
	/* A destination inside the source after its first byte would be overwritten
	 * before it is read. */
	uintptr_t src = reinterpret_cast<uintptr_t>(szSource);
	uintptr_t dst = reinterpret_cast<uintptr_t>(szDest);
	if (szDest != NULL && dst > src && dst < src + len + 1) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	std::string_view text = molb::TrimSpaceView(std::string_view(szSource, len));
	char *out = szDest != NULL ? szDest : szSource;
	memmove(out, text.data(), text.size());
	out[text.size()] = '\0';
	return static_cast<int32_t>(text.size());
}
