/*
 * Unlocks the whole MTD device through ZEPAMTDILock and returns its result.
 */
#include "mtd.h"

int ZEPAMTDUnlockPartition(const char *szDevice)
{
	return ZEPAMTDILock(szDevice, 0);
}
