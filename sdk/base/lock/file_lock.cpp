#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include "error_state.h"
#include "file_lock_table.h"
#include "file_rewrite.h"
#include "molb_file.h"

namespace {

enum class Attempt { taken, retry, refused };

/* One walk over the table; whatever it touched is released again unless the whole set
 * was taken, so no partial set outlives an attempt. */
Attempt TryOnce(int32_t wanted, int32_t operation)
{
	int32_t taken = 0;
	int32_t touched = 0;
	for (MOLBFileLockEntry *row = gMOLBFileLockTable; row->bit != 0; row++) {
		if (!(wanted & row->bit))
			continue;
		if (row->stream) {
			row->count++;
			taken |= row->bit;
			touched |= row->bit;
			/* upgrading our own shared hold could only wait for ourselves */
			if (row->operation == MOLB_LOCK_SH && operation == MOLB_LOCK_EX) {
				MOLBFileUnlock(touched);
				return Attempt::refused;
			}
			continue;
		}
		/* close-on-exec (a program started with system() must not inherit the lock); a
		 * symlink or FIFO put in the file's place is never opened */
		FILE *stream = molb::OpenRegular(row->path, O_RDONLY, "r");
		if (!stream)
			continue;
		row->stream = stream;
		row->count = 1;
		touched |= row->bit;
		if (flock(fileno(stream), operation) != 0) {
			MOLBFileUnlock(touched);
			return Attempt::retry;
		}
		row->operation = operation;
		taken |= row->bit;
	}
	if (taken == wanted)
		return Attempt::taken;
	MOLBFileUnlock(touched);
	return Attempt::retry;
}

}

int32_t MOLBFileLock(int32_t bitsAndOperation, int32_t seconds)
{
	int32_t operation = bitsAndOperation & MOLB_LOCK_OP_MASK;
	if (operation != MOLB_LOCK_SH && operation != MOLB_LOCK_EX) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	if (MOLBFileLockCheckDir() != 0)
		return -1;
	int32_t wanted = bitsAndOperation & ~MOLB_LOCK_OP_MASK;
	/* one attempt every 50 ms: seconds 0 is a single try, negative none at all */
	int64_t attempts = seconds < 0 ? 0 : 20LL * seconds + 1;
	for (int64_t attempt = 0; attempt < attempts; attempt++) {
		if (attempt > 0)
			usleep(50000);
		Attempt result = TryOnce(wanted, operation);
		if (result == Attempt::taken)
			return 0;
		if (result == Attempt::refused)
			break;
	}
	MOLB_SET_ERROR(MOLB_ERR_LOCK);
	return -1;
}
