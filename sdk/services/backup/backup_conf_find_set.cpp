/*
 * Reports whether a file holds a section header matching a name. It returns 1 at the first match,
 * 0 after reading to the end, and -1 with MOLB_ERR_OPEN or MOLB_ERR_READ.
 */
#include "backup_conf_private.h"
#include "error_state.h"
#include "file_rewrite.h"
#include "file_section.h"
#include "molb_file.h"

namespace bkpconf {

int FindSet(const char *szPath, const char *szName)
{
	molb::FilePtr file(fopen(szPath, "re"));
	if (!file) {
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return -1;
	}
	molb::LineReader line;
	while (line.Next(file.get()))
		if (MOLBFileMatchSection(line.Data(), molb::LineLength(line), szName) == 1)
			return 1;
	// Without this check, a read cut short would pass for "not found".
	if (line.Failed()) {
		MOLB_SET_ERROR(MOLB_ERR_READ);
		return -1;
	}
	return 0;
}

} // namespace bkpconf
