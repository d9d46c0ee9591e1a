/*
 * Deletes the group file's and description file's temporaries where present; a missing one is
 * skipped, and a failed unlink is logged and makes the result -1 while the other is still tried.
 */
#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "group_private.h"
#include "zepa_group_db.h"

int32_t GROUPIRemoveTempFiles(void)
{
	int32_t rc = 0;
	for (const char *path : {ZEPA_GROUP_FILE_TMP, ZEPA_GROUP_DESC_TMP}) {
		struct stat st;
		if (lstat(path, &st) != 0)
			continue;
		if (unlink(path) != 0) {
			MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_REMOVE, "%s:%d Remove [%s] failed! errno=%d/%m", path,
			               errno);
			rc = -1;
		}
	}
	return rc;
}
