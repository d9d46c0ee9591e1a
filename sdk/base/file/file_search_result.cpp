/*
 * Maps a search's 64-bit result to the int32 return: -1 on failure, 0 when nothing matched, else
 * the result.
 */
#include <stdint.h>

#include "error_state.h"
#include "file_rewrite.h"

namespace molb {

int32_t SearchResult(int64_t result, bool decided, const LineReader &reader, int64_t limit)
{
	// A read failure counts only when the reader's result was not already decided.
	if (!decided && reader.Failed()) {
		MOLB_SET_ERROR(MOLB_ERR_READ);
		return -1;
	}
	if (result > limit || result > INT32_MAX) {
		MOLB_SET_ERROR(MOLB_ERR_BUFFER_SMALL);
		return -1;
	}
	if (result == 0) {
		MOLB_SET_ERROR(MOLB_ERR_NOT_FOUND);
		return 0;
	}
	return static_cast<int32_t>(result);
}

} // namespace molb
