#include <stdio.h>
#include <sys/file.h>

#include "error_state.h"
#include "file_lock_table.h"
#include "molb_file.h"

namespace {

/* Whether this unlock ends the last exclusive hold of the hook's bits. */
bool EndsHold(int32_t bits)
{
	const MOLBFileLockHoldHook &hook = gMOLBFileLockHoldHook;
	if (!hook.pfnEnds)
		return false;
	bool ends = false;
	for (const MOLBFileLockEntry *row = gMOLBFileLockTable; row->bit != 0; row++) {
		if (!(hook.bits & row->bit) || !row->stream || row->operation != MOLB_LOCK_EX)
			continue;
		if (!(bits & row->bit) || row->count > 1)
			return false;
		ends = true;
	}
	return ends;
}

} // namespace

int32_t MOLBFileUnlock(int32_t bits)
{
	int32_t result = 0;
	/* while the locks are still ours: what the hold did is settled before anyone sees it */
	if (EndsHold(bits)) {
		MOLBErrorKept kept;
		gMOLBFileLockHoldHook.pfnEnds();
	}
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
