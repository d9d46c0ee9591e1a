/*
 * Tests one line against a key under the line-find flags, turning any finder error into 0, which
 * means no match.
 */
#include "error_state.h"
#include "file_line_find.h"
#include "molb_file.h"

int32_t MOLBFileLineMatch(const char *szLine, const char *szKey, int32_t flags)
{
	if (szLine == NULL || szKey == NULL || flags < 0) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return 0;
	}
	molb::LineFinder finder;
	// Init fails only when memory runs out, and its error code stays set for the caller.
	if (finder.Init(szKey, flags) != 0)
		return 0;
	return finder.Match(szLine) == 1 ? 1 : 0;
}
