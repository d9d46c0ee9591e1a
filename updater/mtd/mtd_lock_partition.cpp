/*
 * Locks the whole MTD device through ZEPAMTDILock and returns its result.
 */
#include "mtd.h"

int ZEPAMTDLockPartition(const char *szDevice)
{
	return ZEPAMTDILock(szDevice, 1);
}
