/*
 * Answers whether this process holds exclusive locks, and records the end-of-hold hook that
 * MOLBFileUnlock consults.
 */
#include "file_lock_hold.h"
#include "file_lock_table.h"
#include "molb_file.h"

namespace molb {

bool FileLockHeldExclusive(int32_t bits)
{
	// A row counts only while its stream is open, so locks already released or never taken are
	// ignored.
	for (const MOLBFileLockEntry *row = gMOLBFileLockTable; row->bit != 0; row++)
		if ((bits & row->bit) && row->stream && row->operation == MOLB_LOCK_EX)
			return true;
	return false;
}

void FileLockHoldHook(int32_t bits, void (*pfnEnds)(void))
{
	gMOLBFileLockHoldHook = {bits, pfnEnds};
}

} // namespace molb
