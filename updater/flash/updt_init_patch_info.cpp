/*
 * Plans an update of the MTD flash. The erase block size comes from the FIS Directory device, and
 * the usable span runs from the zImage base to the end of the FIS Directory. The layout must be
 * sound before each record in gPatchInfoTable is filled from its directory entry. Every record but
 * the boot loader's must lie inside the span, and the blocks all records need must fit in it.
 */
#include <mtd/mtd-user.h>
#include <syslog.h>

#include "mtd.h"
#include "patch_private.h"
#include "updater.h"

int UPDTInitPatchInfo(const FISENTRY *entries, int n)
{
	if (!entries || n <= 0)
		return UPDTFail("%s(%d): parameter error ", __func__, __LINE__);
	const char *device = SzUPDTGetDeviceByName("FIS Directory");
	if (!device)
		return UPDTFail("%s(%d): fail to get device info", __func__, __LINE__);
	mtd_info_user info{};
	if (ZEPAMTDGetDeviceInfo(device, &info, sizeof info) < 0)
		return UPDTFail("%s(%d): fail to get device info", __func__, __LINE__);
	gEraseBlockSize = info.erasesize;
	if (gEraseBlockSize == 0)
		return UPDTFail("%s(%d): gEraseBlockSize == 0", __func__, __LINE__);

	uint32_t dirBase = 0, dirSize = 0, zImageBase = 0;
	for (int i = 0; i < n; i++) {
		if (UPDTEntryNameIs(entries[i], "FIS Directory")) {
			dirBase = entries[i].flash_base;
			dirSize = entries[i].size;
		} else if (UPDTEntryNameIs(entries[i], "zImage")) {
			zImageBase = entries[i].flash_base;
		}
	}
	// The directory must have a size and lie above zImage, or no span can be derived.
	if (dirSize == 0 || dirBase <= zImageBase) {
		syslog(LOG_ERR, "%s(%d): ulAddrMtd7 = %lx, ulAddrMtd0 = %lx, ulSizeMtd7 = %lx", __func__,
		       __LINE__, (unsigned long)dirBase, (unsigned long)zImageBase, (unsigned long)dirSize);
		return UPDTFail("%s(%d): flashsize == 0", __func__, __LINE__);
	}
	// With zImage at 0x40000 and the directory at 0xFC0000 with size 0x40000, the span is 0xFC0000
	// - 0x40000 + 0x40000 = 0xFC0000 bytes.
	uint32_t span = dirBase - zImageBase + dirSize;
	if (span == 0)
		return UPDTFail("%s(%d): flashsize == 0", __func__, __LINE__);
	syslog(LOG_ERR, "flashsize = 0x%08X, eraseblock = 0x%08X", span, gEraseBlockSize);
	// A directory left by an interrupted resize can describe two partitions on one range.
	if (!UPDTEntriesAreSound(__func__, entries, n, UPDT_FIS_FLASH_END))
		return -1;

	uint64_t total = 0;
	for (int i = 0; i < gPatchCount; i++) {
		PATCHINFO *record = &gPatchInfoTable[i];
		int idx = GetIdxByName(record->part, entries, n);
		if (idx < 0)
			return UPDTFail("%s(%d): get idx of partition %d [%s] fail", __func__, __LINE__, i,
			                record->part);
		// Records that are not written still count, with their partition's current data length.
		total += UPDTFillPatchRecord(record, entries[idx], __func__, "part");
		// What the engine writes lies in the span it plans with; the boot loader lies apart.
		if (strcasecmp(record->file, "RedBoot.msys") != 0 &&
		    (record->start < zImageBase || (uint64_t)record->start + record->size > (uint64_t)zImageBase + span)) {
			return UPDTFail("%s(%d): partition [%s] 0x%08X+0x%08X lies outside the flash", __func__,
			                __LINE__, record->part, record->start, record->size);
		}
	}
	// Both sides are in erase blocks: the summed needs against the span divided into blocks.
	if (total > UPDTBlocksIn(span))
		return UPDTFail("%s(%d): the binary size exceeds flash size limit(total = %d)", __func__,
		                __LINE__, (int)total);
	return 0;
}
