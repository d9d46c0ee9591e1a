/*
 * Plans an MSys update: the erase block is the MSys unit, the layout is checked against the whole
 * flash, and records are filled for the first entries up to gPatchCount.
 */
#include <syslog.h>

#include "patch_private.h"

int UPDTMSysInitPatchInfo(const FISENTRY *entries, int n)
{
	if (!entries || n <= 0)
		return UPDTFail("%s(%d): parameter error ", __func__, __LINE__);
	gEraseBlockSize = UPDT_MSYS_UNIT;
	syslog(LOG_ERR, "Available flash units = %d blocks, eraseblock = %d bytes", UPDT_MSYS_UNITS,
	       UPDT_MSYS_UNIT);
	if (!UPDTEntriesAreSound(__func__, entries, n, (uint64_t)UPDT_MSYS_UNITS * UPDT_MSYS_UNIT))
		return -1;
	uint64_t total = 0;
	for (int i = 0; i < gPatchCount && i < n; i++)
		total += UPDTFillPatchRecord(&gPatchInfoTable[i], entries[i], __func__, "partition");
	// With one block per unit, the summed block needs compare directly with the unit count.
	if (total > UPDT_MSYS_UNITS)
		return UPDTFail("%s(%d): the binary size exceeds flash size limit(total = %d blocks)",
		                __func__, __LINE__, (int)total);
	return 0;
}
