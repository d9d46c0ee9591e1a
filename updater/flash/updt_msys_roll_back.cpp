/*
 * Restores the old MSys flash from the backup. When the update changed the layout, the old sizes
 * are formatted in first. Each partition's whole backup copy is then written with dd to its
 * /dev/mtd device and read back.
 */
#include <syslog.h>

#include "patch_private.h"

int UPDTMSysRollBack(const FISENTRY *entries, int n, int repartitioned)
{
	if (!entries || n <= 0)
		return UPDTFail("%s(%d): parameter error ", __func__, __LINE__);
	int count = gPatchCount < n ? gPatchCount : n;
	// Only a value of exactly 1 reformats, and the old sizes come from the entries as they were
	// read before the update.
	if (repartitioned == 1) {
		uint32_t sizes[8] = {};
		for (int i = 0; i < 8 && i < n; i++)
			sizes[i] = entries[i].size;
		if (UPDTMSysFormatSizes(sizes) < 0)
			return UPDTFail("%s(%d): fail to resize", __func__, __LINE__);
	}
	// One partition that cannot be restored must not keep the others from it.
	int result = 0;
	for (int i = 0; i < count; i++) {
		// A partition whose copy is not whole, or whose write or read-back fails, sets the result
		// to -1, and the loop goes on to the next one.
		if (!UPDTBackupIsWhole(__func__, entries[i])) {
			result = -1;
			continue;
		}
		std::string copy = UPDTBackupCopy(UPDTEntryName(entries[i]));
		std::string device = "/dev/mtd" + std::to_string(i);
		char cmd[256];
		if (!UPDTFormatCommand(cmd, sizeof cmd, __func__, "/bin/dd if=%s of=%s bs=16384",
		                       UPDTShellQuote(copy).c_str(), device.c_str())) {
			result = -1;
			continue;
		}
		syslog(LOG_ERR, "%s(%d): command=[%s]", __func__, __LINE__, cmd);
		if (UPDTExecute(cmd) < 0 ||
		    UPDTTransferFile(__func__, copy.c_str(), device.c_str(), entries[i].size, 8192, true, false) < 0) {
			result = -1;
			continue;
		}
		UPDTSetProgress('P', 65 + 5 * i);
		syslog(LOG_ERR, "%s: Finish updating [%s]", __func__, gPatchInfoTable[i].part);
	}
	// Returns 0 only when every partition up to count was restored.
	return result;
}
