/*
 * Renders a section's header and pairs into a memory stream and copies the bytes to text only on
 * success.
 */
#include <stdio.h>
#include <stdlib.h>

#include "error_state.h"
#include "file_section.h"

namespace molb {

int RenderSection(const char *szSection, MOLBSZHASH *pPairs, const char *szPairFormat,
                  std::string &text)
{
	char *buf = nullptr;
	size_t size = 0;
	FILE *f = open_memstream(&buf, &size);
	if (!f) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		return -1;
	}
	int rc = MOLBSzHashToFile(f, szSection, pPairs, szPairFormat);
	// fclose finalizes buf and size, and its failure is reported only when the render itself
	// succeeded, so the first error is kept.
	if (fclose(f) != 0 && rc == 0) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		rc = -1;
	}
	if (rc == 0)
		text.assign(buf, size);
	free(buf);
	return rc;
}

} // namespace molb
