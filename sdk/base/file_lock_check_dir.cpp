#include <stdio.h>
#include <sys/stat.h>

#include "error_state.h"
#include "file_lock_table.h"
#include "molb_file.h"

int32_t MOLBFileLockCheckDir(void)
{
	struct stat st;
	if (stat(MOLB_LOCK_DIR, &st) != 0 || !S_ISDIR(st.st_mode)) {
		/* chmod after mkdir so that the mode does not depend on the umask */
		if (mkdir(MOLB_LOCK_DIR, 0700) != 0 || chmod(MOLB_LOCK_DIR, 0755) != 0) {
			MOLB_SET_ERROR(MOLB_ERR_LOCK_DIR);
			return -1;
		}
	}
	for (MOLBFileLockEntry *row = gMOLBFileLockTable; row->bit != 0; row++) {
		if (stat(row->path, &st) == 0 && S_ISREG(st.st_mode))
			continue;
		FILE *file = fopen(row->path, "we");
		if (!file) {
			MOLB_SET_ERROR(MOLB_ERR_OPEN);
			return -1;
		}
		fclose(file);
	}
	return 0;
}
