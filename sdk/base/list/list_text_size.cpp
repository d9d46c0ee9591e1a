/*
 * Length of szText with its NUL, refused above INT32_MAX bytes.
 */
#include "error_state.h"
#include "list_private.h"

int64_t MOLBSzListTextSize(const char *szText)
{
	size_t n = strlen(szText) + 1;
	if (n > INT32_MAX) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		return -1;
	}
	return static_cast<int64_t>(n);
}
