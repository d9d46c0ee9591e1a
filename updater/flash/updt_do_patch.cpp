/*
 * Writes each marked partition of the planned layout to the MTD flash. The plan is resized first
 * when needed, and every image is checked before anything is erased. Then each partition gets its
 * planned range and is unlocked, erased, written and verified, with up to three attempts, before
 * its directory entry is rewritten. Progress comes from gDonePatchBytes against gTotalPatchBytes,
 * both counted by MarkedBytesBefore. A closing pass reads every written partition back and checks
 * the directory as a whole, and any failure returns at once, leaving later partitions unwritten.
 */
#include <string.h>
#include <syslog.h>

#include <vector>

#include "mtd.h"
#include "patch_private.h"

namespace {

// Every partition to be written must have its device and a readable, non-empty image of
// the planned length before the first one is erased.
bool ImagesAreReady()
{
	bool ready = true;
	for (int j = 0; j < gPatchCount; j++) {
		const PATCHINFO &r = gPatchInfoTable[j];
		if (!r.fneedupdate)
			continue;
		if (!SzUPDTGetDeviceByName(r.part)) {
			syslog(LOG_ERR, "%s(%d): fail to get device path", "UPDTDoPatch", __LINE__);
			// A missing device does not stop the loop, so every partition that is not ready is
			// logged before the call fails.
			ready = false;
			continue;
		}
		if (!UPDTImageIsReady("UPDTDoPatch", r))
			ready = false;
	}
	return ready;
}

// Each marked partition counts twice its data length and skipped ones add nothing: with marked
// partitions of 0x1000 and 0x3000 bytes before index 2, the sum is 0x8000.
uint64_t MarkedBytesBefore(int end)
{
	uint64_t sum = 0;
	for (int j = 0; j < end; j++) {
		if (gPatchInfoTable[j].fneedupdate)
			sum += 2 * (uint64_t)gPatchInfoTable[j].datalen;
	}
	return sum;
}

// One attempt at erasing, writing and verifying a partition.
bool TryPartition(const PATCHINFO &r, const char *device, const std::string &path, int attempt)
{
	// Unlock, erase, write and verify run in this order; a failing step ends the attempt, and the
	// next attempt starts again from the unlock.
	if (ZEPAMTDUnlockPartition(device) < 0) {
		syslog(LOG_ERR, "%s: unlock [%s] fail", "UPDTDoPatch", device);
		return false;
	}
	syslog(LOG_ERR, "%s:%d(%s) Try to Erase MTD Partition(%s), [%d/%d]...", "updater", __LINE__,
	       "UPDTDoPatch", device, attempt, 3);
	if (ZEPAMTDErasePartition(device) < 0) {
		syslog(LOG_ERR, "%s: ZEPAMTDErasePartition() fail", "UPDTDoPatch");
		return false;
	}
	syslog(LOG_ERR, "%s:%d(%s) Try to Write MTD Partition(%s), [%d/%d]...", "updater", __LINE__,
	       "UPDTDoPatch", device, attempt, 3);
	// Writes exactly datalen bytes in 16384-byte chunks and then verifies the same length in
	// 8192-byte chunks, so the erased bytes past datalen are not compared.
	if (UPDTCopyFile(path.c_str(), device, r.datalen, 16384) < 0)
		return false;
	syslog(LOG_ERR, "%s:%d(%s) Try to Verify MTD Partition(%s), [%d/%d]...", "updater", __LINE__,
	       "UPDTDoPatch", device, attempt, 3);
	return UPDTVerifyFile(path.c_str(), device, r.datalen, 8192) == 0;
}

// After the last write: every partition written still holds its image, and the directory
// describes each at its planned place without overlaps.
bool WrittenPartitionsHold()
{
	for (int j = 0; j < gPatchCount; j++) {
		const PATCHINFO &r = gPatchInfoTable[j];
		std::string path = std::string(gszPackageDir) + "/" + r.file;
		// Only marked partitions are read back, and only after all writes, so a later write that
		// disturbed an earlier partition is caught here.
		if (r.fneedupdate && UPDTTransferFile("UPDTDoPatch", path.c_str(), SzUPDTGetDeviceByName(r.part),
		                                      r.datalen, 8192, true, false) < 0) {
			syslog(LOG_ERR, "%s(%d): [%s] does not hold what was written", "UPDTDoPatch", __LINE__,
			       r.part);
			return false;
		}
	}
	int bytes = 0;
	// The first call asks only for the entry count and the bytes they need; the second fills a
	// buffer of that size and must report the same count.
	int n = ZEPAMTDGetPartitionInfo(gszDevMtdPartition, nullptr, 0, &bytes);
	std::vector<FISENTRY> dir(n > 0 ? n : 0);
	if (n <= 0 || ZEPAMTDGetPartitionInfo(gszDevMtdPartition, dir.data(), bytes, &bytes) != n ||
	    !UPDTEntriesAreSound("UPDTDoPatch", dir.data(), n, UPDT_FIS_FLASH_END))
		return false;
	for (int j = 0; j < gPatchCount; j++) {
		const PATCHINFO &r = gPatchInfoTable[j];
		int k = GetIdxByName(r.part, dir.data(), n);
		// Each marked partition's directory entry must match its planned base, size and data
		// length; an unknown name gives a negative index and fails too.
		if (r.fneedupdate && (k < 0 || dir[k].flash_base != r.start || dir[k].size != r.size ||
		                      dir[k].data_length != r.datalen)) {
			syslog(LOG_ERR, "%s(%d): the directory entry of [%s] is not the one written",
			       "UPDTDoPatch", __LINE__, r.part);
			return false;
		}
	}
	return true;
}

} // namespace

int UPDTDoPatch(const FISENTRY *entries, int n)
{
	if (!entries || n <= 0)
		return UPDTFail("%s(%d): parameter error ", __func__, __LINE__);
	// Resizing works on the record table first, so the readiness check and the totals below use
	// the records as it leaves them.
	if (UPDTNeedResize(gPatchInfoTable, gPatchCount)) {
		syslog(LOG_ERR, "%s(%d): NEED RESIZE THE PARTITION", __func__, __LINE__);
		if (ErrUPDTAdjustPartitionSize(gPatchInfoTable, gPatchCount) < 0)
			return UPDTFail("%s(%d): fail to resize", __func__, __LINE__);
	}
	if (!ImagesAreReady())
		return -1;
	// The total is fixed once for the run; each attempt only resets the done count to the bytes of
	// the marked partitions before it.
	gTotalPatchBytes = MarkedBytesBefore(gPatchCount);
	gPublishedPatchProgress = -1;

	for (int j = 0; j < gPatchCount; j++) {
		const PATCHINFO &r = gPatchInfoTable[j];
		if (!r.fneedupdate) {
			syslog(LOG_ERR, "%s: skip updating [%s]", __func__, r.part);
			continue;
		}
		const char *device = SzUPDTGetDeviceByName(r.part);
		// The device gets its planned start and size before the first attempt; a failure here
		// returns before anything of this partition is erased.
		if (ZEPAMTDModifyPartitionSize(device, r.start, r.size) < 0)
			return UPDTFail("%s: ZEPAMTDModifyPartitionSize() fail", __func__);
		std::string path = std::string(gszPackageDir) + "/" + r.file;
		bool done = false;
		// There are at most three attempts, numbered from 0 in the log; done ends the loop at the
		// first one that verifies.
		for (int attempt = 0; attempt < 3 && !done; attempt++) {
			gDonePatchBytes = MarkedBytesBefore(j);
			gPublishedPatchProgress = -1; // a retry shows its start again
			UPDTPublishPatchProgress();
			done = TryPartition(r, device, path, attempt);
		}
		if (!done)
			return UPDTFail("%s:%d(%s) Try to Update [%s] %d counts failed ...", "updater", __LINE__,
			                __func__, device, 3);
		// The directory entry is rewritten only after the partition verified; the name is cut to
		// fit, and the zeroed struct keeps it terminated.
		MTDFISENTRY fis{};
		strncpy(fis.name, r.part, sizeof fis.name - 1);
		fis.flash_base = r.start;
		fis.size = r.size;
		fis.data_length = r.datalen;
		if (ZEPAMTDModifyFISEntry(gszDevMtdPartition, &fis) < 0)
			return UPDTFail("%s: ZEPAMTDModifyFISEntry() fail", __func__);
		syslog(LOG_ERR, "%s: Finish updating [%s]", __func__, r.part);
	}
	// Success also needs the closing check of every written partition and of the whole directory.
	return WrittenPartitionsHold() ? 0 : -1;
}
