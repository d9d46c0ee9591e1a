/*
 * Locks the whole device when lock is 1 and unlocks it for any other value.
 */
#include "mtd_private.h"

#include <sys/ioctl.h>
#include <mtd/mtd-user.h>

int ZEPAMTDILock(const char *szDevice, int lock)
{
	return MtdWholeDeviceRequest(__func__, szDevice, lock == 1 ? MEMLOCK : MEMUNLOCK,
	                             "Could not lock/unlock MTD device: %s, errno = %d\n");
}
