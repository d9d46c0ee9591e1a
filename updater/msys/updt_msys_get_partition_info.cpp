/*
 * Describes the MSys flash as eight directory entries, each named after the matching
 * gPatchInfoTable record, with sizes from the flash layout. Returns 8, or -1 after logging.
 */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <syslog.h>

#include "mtd_private.h"
#include "patch_private.h"
#include "zepa_platform.h"

int UPDTMSysGetPartitionInfo(FISENTRY *entries)
{
	// The MSys flash is described by the names of the standard layout's eight records.
	for (int i = 0; i < 8; i++) {
		// All eight records must exist and be named before the device is opened.
		if (!entries || i >= gPatchCount || !gPatchInfoTable[i].part) {
			syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
			return -1;
		}
	}
	molb::Fd fd(open("/dev/mtd0", O_RDWR));
	if (!fd) {
		syslog(LOG_ERR, "%s(%d): fail to open /dev/mtd0, errno = %d", __func__, __LINE__, errno);
		return -1;
	}
	MSYSLAYOUT layout{};
	if (ZEPAPlatformMSysGetLayout(fd.get(), &layout) < 0) {
		syslog(LOG_ERR, "%s(%d): fail to get partition information, errno = %d", __func__,
		       __LINE__, errno);
		return -1;
	}
	// Entries lie back to back from offset 0: sizes 0x20000 and 0x40000 put the second entry at
	// 0x20000 and the third at 0x60000.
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
