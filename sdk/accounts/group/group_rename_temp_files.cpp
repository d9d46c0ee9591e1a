#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#include <syslog.h>

#include "file_rewrite.h"
#include "group_private.h"
#include "zepa_group_db.h"

int32_t GROUPIRenameTempFiles(void)
{
	const char *pairs[2][2] = {{ZEPA_GROUP_FILE_TMP, ZEPA_GROUP_FILE},
	                           {ZEPA_GROUP_DESC_TMP, ZEPA_GROUP_DESC_FILE}};
	for (const auto &p : pairs) {
		struct stat st;
		if (lstat(p[0], &st) != 0)
			continue;
		/* a new file whose rename a power cut could undo is no file replaced */
		if (molb::RenameStaged(p[0], p[1]) != 0) {
			return MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_RENAME,
			                      "%s:%d Rename [%s]->[%s] fail, errno=%d/%m", p[0], p[1], errno);
		}
	}
	return 0;
}
