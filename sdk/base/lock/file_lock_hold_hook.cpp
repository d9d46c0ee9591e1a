/*
 * Stores the process's one end-of-hold hook; each call replaces the one before.
 */
#include "file_lock_hold.h"
#include "file_lock_table.h"

namespace molb {

void FileLockHoldHook(int32_t bits, void (*pfnEnds)(void))
{
	gMOLBFileLockHoldHook = {bits, pfnEnds};
}

} // namespace molb
