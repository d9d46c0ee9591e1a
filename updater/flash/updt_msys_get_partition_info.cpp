/*
 * Reads the MSys layout from /dev/mtd0 into eight directory entries named after the first eight
 * patch records, and returns 8 or UPDTFail's result.
 */
#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include "holders.h"
#include "mtd_private.h"
#include "patch_private.h"
#include "zepa_platform.h"

int UPDTMSysGetPartitionInfo(FISENTRY *entries)
{
	// The MSys flash is described by the names of the standard layout's eight records.
	for (int i = 0; i < 8; i++) {
		// The first eight records must all exist and be named before the device is opened; a null
		// entries pointer fails on the first pass.
		if (!entries || i >= gPatchCount || !gPatchInfoTable[i].part)
			return UPDTFail("%s(%d): parameter error", __func__, __LINE__);
	}
	molb::Fd fd(open("/dev/mtd0", O_RDWR));
	if (fd.get() < 0)
		return UPDTFail("%s(%d): fail to open /dev/mtd0, errno = %d", __func__, __LINE__, errno);
	MSYSLAYOUT layout{};
	if (ZEPAPlatformMSysGetLayout(fd.get(), &layout) < 0)
		return UPDTFail("%s(%d): fail to get partition information, errno = %d", __func__,
		                __LINE__, errno);
	// Bases are the running sum of sizes: sizes 0x100000 and 0x200000 give bases 0 and 0x100000,
	// and the third entry starts at 0x300000.
	uint32_t base = 0;
	for (int i = 0; i < 8; i++) {
		strncpy(entries[i].name, gPatchInfoTable[i].part, sizeof entries[i].name - 1);
		entries[i].flash_base = base;
		entries[i].size = layout.part[i].size;
		entries[i].data_length = layout.part[i].data_length;
		base += layout.part[i].size;
	}
	return 8;
}
