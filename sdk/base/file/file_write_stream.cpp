/*
 * Writes n bytes, setting the write code on a short write; zero bytes writes nothing.
 */
#include <stdio.h>

#include "error_state.h"
#include "file_rewrite.h"

namespace molb {

int WriteStream(FILE *f, const void *data, size_t n)
{
	if (n != 0 && fwrite(data, 1, n, f) != n) {
		MOLB_SET_ERROR(MOLB_ERR_WRITE);
		return -1;
	}
	return 0;
}

} // namespace molb
