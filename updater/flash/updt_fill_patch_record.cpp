/*
 * Fills one patch record from its directory entry and the image file it names, and returns the
 * erase blocks the partition's data will need.
 */
#include <sys/stat.h>
#include <syslog.h>

#include "patch_private.h"

uint64_t UPDTFillPatchRecord(PATCHINFO *record, const FISENTRY &entry, const char *func, const char *label)
{
	struct stat st;
	uint64_t nblock;
	// When stat finds the file, the record is marked for writing and sized by the file; otherwise
	// it keeps the partition's current data length and is not written.
	if (stat(record->file, &st) == 0) {
		record->datalen = (uint32_t)st.st_size;
		nblock = UPDTBlocksFor((uint64_t)st.st_size);
		record->fneedupdate = 1;
	} else {
		syslog(LOG_ERR, "%s(%d): file [%s] not included in the patch package ", func, __LINE__,
		       record->file);
		record->datalen = entry.data_length;
		nblock = UPDTBlocksFor(entry.data_length);
		record->fneedupdate = 0;
	}
	record->start = entry.flash_base;
	record->size = entry.size;
	// Balance is the partition's blocks minus the blocks needed: with 0x20000-byte blocks, a
	// 0x100000 partition and a 0x140000 image give 8 - 10 = -2.
	record->balance = (int32_t)(UPDTBlocksIn(entry.size) - nblock);
	record->adjust = 0;
	syslog(LOG_ERR,
	       "PATCHINFO: %s[%s] file[%s] start = [0x%08X] size[0x%d] datalen=[0x%08X] nblock[%d] "
	       "balance[%d] fneedupdate[%d]",
	       label, record->part, record->file, record->start, (int)record->size,
	       record->datalen, (int)nblock, (int)record->balance, (int)record->fneedupdate);
	return nblock;
}
