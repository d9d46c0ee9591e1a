#include <stdio.h>
#include <sys/file.h>

#include "error_state.h"
#include "file_lock_table.h"
#include "molb_file.h"

int32_t MOLBFileUnlock(int32_t bits)
{
	int32_t result = 0;
	for (MOLBFileLockEntry *row = gMOLBFileLockTable; row->bit != 0; row++) {
		if (!(bits & row->bit) || !row->stream)
			continue;
		if (row->count > 1) {
			row->count--;
			continue;
		}
		if (flock(fileno(row->stream), LOCK_UN) != 0) {
			MOLB_SET_ERROR(MOLB_ERR_UNLOCK);
			result = -1;
		}
		/* the row is freed even when the unlock or close failed: closing drops the lock */
		if (fclose(row->stream) != 0)
			result = -1;
		row->stream = nullptr;
		row->count = 0;
		row->operation = 0;
	}
	return result;
}
