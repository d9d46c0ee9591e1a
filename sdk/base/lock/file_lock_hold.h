/* Private to the base library and the layers above it: the end of an exclusive hold.
 * A layer above may tie work of its own to the time a process holds some locks
 * exclusively (the accounts layer makes everything done under the account locks one
 * change). It registers one hook for those bits; the unlock that ends the process's last
 * exclusive hold of any of them calls it just before the lock files are released, so no
 * other process takes the locks before the hook is done. A forked child's
 * MOLBFileLockCloseAll calls nothing: the hold stays its parent's. The lock family knows
 * nothing of what the hook does. */
#ifndef MOLB_FILE_LOCK_HOLD_H
#define MOLB_FILE_LOCK_HOLD_H

#include <stdint.h>

namespace molb {

/* One hook per process; a later call replaces it. */
void FileLockHoldHook(int32_t bits, void (*pfnEnds)(void));

/* Whether this process holds any lock of bits exclusively. */
bool FileLockHeldExclusive(int32_t bits);

} // namespace molb

#endif
