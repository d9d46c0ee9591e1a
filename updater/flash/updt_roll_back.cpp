/*
 * Undoes a patch run one partition at a time from the backup copies. For each record marked for
 * update, the old entry of the same name gets back its range, its contents and its directory
 * entry. A partition that fails is logged and skipped while the rest go on, and the result tells
 * whether any failed.
 */
#include <string.h>
#include <syslog.h>

#include "mtd.h"
#include "patch_private.h"

namespace {

// Puts one partition back to its old range and contents; false when any step failed.
bool Restore(int index, const PATCHINFO &r, const FISENTRY *entries, int n)
{
	int idx = GetIdxByName(r.part, entries, n);
	if (idx < 0) {
		syslog(LOG_ERR, "%s(%d): get idx of partition %d [%s] fail", "UPDTRollBack", __LINE__, index,
		       r.part);
		return false;
	}
	const FISENTRY &old = entries[idx];
	const char *device = SzUPDTGetDeviceByName(r.part);
	if (!device) {
		syslog(LOG_ERR, "%s(%d): fail to get device path", "UPDTRollBack", __LINE__);
		return false;
	}
	// Erasing without a whole copy to write back would lose the partition for good.
	if (!UPDTBackupIsWhole("UPDTRollBack", old))
		return false;
	std::string copy = UPDTBackupCopy(UPDTEntryName(old));
	char cmd[256];
	// The command is built before the first change, so a path too long for it fails while the
	// partition is still untouched.
	if (!UPDTFormatCommand(cmd, sizeof cmd, "UPDTRollBack", "/bin/dd if=%s of=%s bs=131072",
	                       UPDTShellQuote(copy).c_str(), UPDTShellQuote(device).c_str()))
		return false;
	if (ZEPAMTDModifyPartitionSize(device, old.flash_base, old.size) < 0) {
		syslog(LOG_ERR, "%s: ZEPAMTDModifyPartitionSize() fail", "UPDTRollBack");
		return false;
	}
	if (ZEPAMTDUnlockPartition(device) < 0) {
		syslog(LOG_ERR, "%s: unlock [%s] fail", "UPDTRollBack", device);
		return false;
	}
	syslog(LOG_ERR, "%s:%d(%s) ZEPAMTDErasePartition(%s)...", "updater", __LINE__, "UPDTRollBack",
	       device);
	if (ZEPAMTDErasePartition(device) < 0) {
		syslog(LOG_ERR, "%s: ZEPAMTDErasePartition() fail", "UPDTRollBack");
		return false;
	}
	syslog(LOG_ERR, "%s(%d): command=[%s]", "UPDTRollBack", __LINE__, cmd);
	// After dd writes the copy, the device is read back against it for old.size bytes.
	if (UPDTExecute(cmd) < 0 ||
	    UPDTTransferFile("UPDTRollBack", copy.c_str(), device, old.size, 8192, true, false) < 0)
		return false;
	// The directory entry is updated last, once the contents match.
	MTDFISENTRY fis{};
	memcpy(fis.name, old.name, strnlen(old.name, sizeof fis.name - 1));
	fis.flash_base = old.flash_base;
	fis.size = old.size;
	fis.data_length = old.data_length;
	if (ZEPAMTDModifyFISEntry(gszDevMtdPartition, &fis) < 0) {
		syslog(LOG_ERR, "%s: ZEPAMTDModifyFISEntry() fail", "UPDTRollBack");
		return false;
	}
	return true;
}

} // namespace

int UPDTRollBack(const FISENTRY *entries, int n)
{
	if (!entries || n <= 0)
		return UPDTFail("%s(%d): parameter error ", __func__, __LINE__);
	// One partition that cannot be restored must not keep the others from it.
	int result = 0;
	// Only the records of gPatchInfoTable are visited; entries holds the old layout, looked up by
	// name.
	for (int j = 0; j < gPatchCount; j++) {
		const PATCHINFO &r = gPatchInfoTable[j];
		if (!r.fneedupdate) {
			syslog(LOG_ERR, "%s: skip recoverying [%s]", __func__, r.part);
			continue;
		}
		if (!Restore(j, r, entries, n))
			result = -1;
	}
	return result;
}
