#include <stdio.h>

#include "file_lock_table.h"
#include "molb_file.h"

/* For a forked child: closes its copies of the lock streams without LOCK_UN, so the
 * locks, which belong to the open files shared with the parent, stay with the parent. */
int32_t MOLBFileLockCloseAll(void)
{
	int32_t result = 0;
	for (MOLBFileLockEntry *row = gMOLBFileLockTable; row->bit != 0; row++) {
		row->count = 0;
		row->operation = 0;
		if (row->stream) {
			if (fclose(row->stream) != 0)
				result = -1;
			row->stream = nullptr;
		}
	}
	return result;
}
