/*
 * Tells whether a line is the header "[name]" of the given section, followed only by bytes IsSpace
 * accepts: 1 yes, 0 no, -1 with MOLB_ERR_BAD_PARAM.
 */
#include "error_state.h"
#include "file_section.h"
#include "molb_file.h"

int32_t MOLBFileMatchSection(const char *szLine, int32_t cbLine, const char *szSection)
{
	if (!szLine || !szSection || cbLine < 0) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	size_t n = strlen(szSection);
	size_t length = static_cast<size_t>(cbLine);
	if (length < n + 2 || szLine[0] != '[' || memcmp(szLine + 1, szSection, n) != 0 ||
	    szLine[n + 1] != ']')
		return 0;
	for (size_t i = n + 2; i < length; i++) {
		if (!molb::IsSpace(szLine[i]))
			return 0;
	}
	return 1;
}
