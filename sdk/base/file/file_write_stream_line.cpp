/*
 * Writes the text and a line end, setting the write code if either put fails.
 */
#include <stdio.h>

#include "error_state.h"
#include "file_rewrite.h"

namespace molb {

int WriteStreamLine(FILE *f, const char *szText)
{
	if (fputs(szText, f) == EOF || fputc('\n', f) == EOF) {
		MOLB_SET_ERROR(MOLB_ERR_WRITE);
		return -1;
	}
	return 0;
}

} // namespace molb
