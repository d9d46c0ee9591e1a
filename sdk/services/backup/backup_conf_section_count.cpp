#include <sys/stat.h>

#include "backup_conf_private.h"
#include "error_state.h"
#include "file_rewrite.h"
#include "file_section.h"
#include "molb_file.h"
#include "zepa_backup.h"

int32_t ZEPABackupConfSectionCount(const char *szPath)
{
	if (!szPath) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	struct stat st {};
	if (stat(szPath, &st) != 0)
		return 0;
	molb::FilePtr file(fopen(szPath, "re"));
	if (!file) {
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return -1;
	}
	molb::LineReader line;
	int32_t count = 0;
	while (line.Next(file.get()))
		if (MOLBFileIsSectionLine(line.Data(), molb::LineLength(line)) == 1)
			count++;
	/* A count cut short would let the reader's bound fail on a sound file. */
	if (line.Failed()) {
		MOLB_SET_ERROR(MOLB_ERR_READ);
		return -1;
	}
	return count;
}
