/*
 * Locks or unlocks each partition in gMtdDevTable in turn, skipping the boot loader's settings and
 * the directory, and stops at the first failure, which UPDTFail reports.
 */
#include <strings.h>

#include "mtd.h"
#include "updater.h"

int UPDTLockAll(int lock)
{
	// The walk ends at the first entry whose device is null.
	for (const MTDDEVMAP *p = gMtdDevTable; p->szDevice != nullptr; p++) {
		// The boot loader's settings and the directory stay as they are.
		if (strcasecmp(p->szPart, "RedBoot Config") == 0 ||
		    strcasecmp(p->szPart, "FIS Directory") == 0)
			continue;
		// Only 1 locks; any other value unlocks.
		if (lock == 1) {
			if (ZEPAMTDLockPartition(p->szDevice) < 0)
				return UPDTFail("%s: ZEPAMTDLockPartition(%s) fail", __func__, p->szDevice);
		} else if (ZEPAMTDUnlockPartition(p->szDevice) < 0) {
			return UPDTFail("%s: ZEPAMTDUnlockPartition(%s) fail", __func__, p->szDevice);
		}
	}
	return 0;
}

int UPDTLockAllPartitions(void)
{
	return UPDTLockAll(1);
}

int UPDTUnlockAllPartitions(void)
{
	return UPDTLockAll(0);
}
