#include <sys/stat.h>
#include <syslog.h>

#include <utility>
#include <vector>

#include "patch_private.h"

namespace {

bool HasImage(const PATCHINFO &r)
{
	struct stat st;
	return stat((std::string(gszPackageDir) + "/" + r.file).c_str(), &st) == 0;
}

// Every partition to be written must have a source that is whole and fits its new
// range before the flash is formatted or the first partition written. The images written
// are those the records found (found[i]): one gone since fails, it is never made up from
// the old partition's copy.
bool SourcesAreReady(const FISENTRY *entries, int count, bool repartition, const bool *found)
{
	bool ready = true;
	for (int i = 0; i < count; i++) {
		const PATCHINFO &r = gPatchInfoTable[i];
		if (!repartition && !r.fneedupdate)
			continue;
		if (found[i]) {
			ready = UPDTImageIsReady("UPDTMSysDoPatch", r) && ready;
		} else if (!UPDTBackupIsWhole("UPDTMSysDoPatch", entries[i])) {
			ready = false;
		} else if (entries[i].size > r.size) {
			// The whole old partition would not fit the range the resize left it.
			syslog(LOG_ERR, "%s(%d): [%s] shrinks and the package has no image for it",
			       "UPDTMSysDoPatch", __LINE__, r.part);
			ready = false;
		}
	}
	return ready;
}

} // namespace

int UPDTMSysDoPatch(const FISENTRY *entries, int n, int *repartitioned)
{
	if (!entries || n <= 0 || !repartitioned)
		return UPDTFail("%s(%d): parameter error ", __func__, __LINE__);
	int count = gPatchCount < n ? gPatchCount : n;
	// What the records found in the package, before the resize marks more partitions.
	bool found[UPDT_MAX_PARTITIONS] = {};
	for (int i = 0; i < count; i++)
		found[i] = gPatchInfoTable[i].fneedupdate != 0;
	bool repartition = UPDTNeedResize(gPatchInfoTable, gPatchCount);
	if (repartition) {
		syslog(LOG_ERR, "%s(%d): NEED RE-PARTITION!!", __func__, __LINE__);
		if (gGroupUpdate) {
			// Without a backup every partition must come from the package.
			for (int i = 0; i < gPatchCount; i++) {
				if (!HasImage(gPatchInfoTable[i]))
					return UPDTFail("%s(%d): failed to update. [%s] does not exist", __func__,
					                __LINE__, gPatchInfoTable[i].file);
			}
		}
		if (ErrUPDTAdjustPartitionSize(gPatchInfoTable, gPatchCount) < 0)
			return UPDTFail("%s(%d): fail to resize", __func__, __LINE__);
	}
	if (!SourcesAreReady(entries, count, repartition, found))
		return -1;
	if (repartition) {
		uint32_t sizes[8] = {};
		for (int i = 0; i < 8 && i < gPatchCount; i++)
			sizes[i] = gPatchInfoTable[i].size;
		// The format wipes the flash from its first request on, whether or not the layout
		// request then succeeds: the roll-back must put the old layout back either way.
		*repartitioned = 1;
		if (UPDTMSysFormatSizes(sizes) < 0)
			return UPDTFail("%s(%d): fail to resize", __func__, __LINE__);
	}

	std::vector<std::pair<std::string, uint64_t>> written;
	for (int i = 0; i < count; i++) {
		const PATCHINFO &r = gPatchInfoTable[i];
		if (!repartition && !r.fneedupdate) {
			syslog(LOG_ERR, "%s: skip updating [%s]", __func__, r.part);
			continue;
		}
		bool image = found[i];
		std::string source = image ? std::string(gszPackageDir) + "/" + r.file
		                           : UPDTBackupCopy(UPDTEntryName(entries[i]));
		uint64_t length = image ? r.datalen : entries[i].size;
		std::string device = "/dev/mtd" + std::to_string(i);
		char cmd[256];
		if (!UPDTFormatCommand(cmd, sizeof cmd, __func__, "/bin/dd if=%s of=%s bs=16384",
		                       UPDTShellQuote(source).c_str(), device.c_str()))
			return -1;
		syslog(LOG_ERR, "szCmd=[%s]", cmd);
		// The copy command would wait forever on a FIFO put in the image's place meanwhile.
		if (UPDTIsPlainFile(source.c_str()) != 1)
			return UPDTFail("%s(%d): [%s] is no plain file", __func__, __LINE__, source.c_str());
		// Read back: a write that stored other bytes must not pass for an update.
		if (UPDTExecute(cmd) < 0 ||
		    UPDTTransferFile(__func__, source.c_str(), device.c_str(), length, 8192, true, false) < 0)
			return -1;
		UPDTSetProgress('P', 65 + 5 * i);
		syslog(LOG_ERR, "%s: Finish updating [%s]", __func__, r.part);
		written.emplace_back(source, length);
	}
	// After the last write every partition written must still hold what it was given.
	for (int i = 0, w = 0; i < count; i++) {
		if (!repartition && !gPatchInfoTable[i].fneedupdate)
			continue;
		std::string device = "/dev/mtd" + std::to_string(i);
		const auto &[source, length] = written[w++];
		if (UPDTTransferFile(__func__, source.c_str(), device.c_str(), length, 8192, true, false) < 0)
			return UPDTFail("%s(%d): [%s] does not hold what was written", __func__, __LINE__,
			                gPatchInfoTable[i].part);
	}
	return 0;
}
