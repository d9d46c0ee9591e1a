/*
 * Prints two strings through the caller's format, setting the write code when fprintf fails.
 */
#include <stdio.h>

#include "error_state.h"
#include "file_rewrite.h"

namespace molb {

int WriteStreamFormat(FILE *f, const char *szFormat, const char *a, const char *b)
{
	if (fprintf(f, szFormat, a, b) < 0) {
		MOLB_SET_ERROR(MOLB_ERR_WRITE);
		return -1;
	}
	return 0;
}

} // namespace molb
