/*
 * Puts the flash back from the backup an interrupted update left. The entry point reads the backup
 * record, CanRestore checks every copy and the layout before any write, and only then does
 * RestoreFis or RestoreMSys change the flash. Each partition is compared with its copy first and
 * rewritten only when it differs, so a restore that is cut off midway can be run again. On failure
 * the backup folder stays.
 */
#include <string.h>
#include <syslog.h>

#include <vector>

#include "mtd.h"
#include "patch_private.h"

namespace {

constexpr const char *kFunc = "UPDTRestoreInterruptedUpdate";

// True only when the device's first size bytes equal the copy and the copy holds exactly size
// bytes; nothing is written.
bool Holds(const std::string &copy, const std::string &device, uint32_t size)
{
	return UPDTTransferFile(kFunc, copy.c_str(), device.c_str(), size, 8192, true, false) == 0;
}

// Writes the copy over the device and reads it back; NOR flash is erased first.
bool Rewrite(const std::string &copy, const std::string &device, uint32_t size, bool erase)
{
	if (erase && (ZEPAMTDUnlockPartition(device.c_str()) < 0 ||
	              ZEPAMTDErasePartition(device.c_str()) < 0))
		return false;
	// The read-back catches a write that reported success but left other bytes.
	return UPDTTransferFile(kFunc, copy.c_str(), device.c_str(), size, 16384, false, false) == 0 &&
	       Holds(copy, device, size);
}

bool RestorePartition(const FISENTRY &e, const std::string &device, bool erase)
{
	std::string copy = UPDTBackupCopy(UPDTEntryName(e));
	if (Holds(copy, device, e.size))
		return true;
	syslog(LOG_ERR, "%s(%d): restoring [%s] from [%s]", kFunc, __LINE__, device.c_str(), copy.c_str());
	return Rewrite(copy, device, e.size, erase);
}

// The directory is put back through the driver's own request where it can be, and
// written whole from its copy only where that left other bytes.
bool RestoreDirectory(const FISENTRY &dir, const std::vector<FISENTRY> &old)
{
	std::string copy = UPDTBackupCopy(UPDTEntryName(dir));
	if (Holds(copy, gszDevMtdPartition, dir.size))
		return true;
	int bytes = 0;
	// The first call, without a buffer, yields the entry count and the bytes it needs; the second
	// must fill now and report that same count.
	int n = ZEPAMTDGetPartitionInfo(gszDevMtdPartition, nullptr, 0, &bytes);
	std::vector<FISENTRY> now(n > 0 ? n : 0);
	if (n > 0 && ZEPAMTDGetPartitionInfo(gszDevMtdPartition, now.data(), bytes, &bytes) == n) {
		for (const FISENTRY &e : old) {
			int idx = GetIdxByName(UPDTEntryName(e).c_str(), now.data(), n);
			// Entries the driver already holds with the old base, size and data length need no
			// request.
			if (idx >= 0 && now[idx].flash_base == e.flash_base && now[idx].size == e.size &&
			    now[idx].data_length == e.data_length)
				continue;
			MTDFISENTRY fis{};
			// Copied one byte short of the field, so the zeroed last byte keeps the name
			// terminated.
			memcpy(fis.name, e.name, strnlen(e.name, sizeof fis.name - 1));
			fis.flash_base = e.flash_base;
			fis.size = e.size;
			fis.data_length = e.data_length;
			ZEPAMTDModifyFISEntry(gszDevMtdPartition, &fis);
		}
		if (Holds(copy, gszDevMtdPartition, dir.size))
			return true;
	}
	syslog(LOG_ERR, "%s(%d): restoring [%s] from [%s]", kFunc, __LINE__, gszDevMtdPartition,
	       copy.c_str());
	return Rewrite(copy, gszDevMtdPartition, dir.size, true);
}

bool RestoreFis(const std::vector<FISENTRY> &old)
{
	const FISENTRY *dir = nullptr;
	for (const FISENTRY &e : old) {
		// The directory is held back and restored last, once every partition has its old range;
		// CanRestore has made sure there is exactly one.
		if (UPDTEntryNameIs(e, "FIS Directory")) {
			dir = &e;
			continue;
		}
		const char *device = SzUPDTGetDeviceByName(UPDTEntryName(e).c_str());
		if (!device || ZEPAMTDModifyPartitionSize(device, e.flash_base, e.size) < 0 ||
		    !RestorePartition(e, device, true))
			return false;
	}
	return RestoreDirectory(*dir, old);
}

bool RestoreMSys(const std::vector<FISENTRY> &old)
{
	FISENTRY now[8] = {};
	uint32_t sizes[8];
	// A count other than 8 counts as a changed layout.
	bool same = UPDTMSysGetPartitionInfo(now) == 8;
	for (int i = 0; i < 8; i++) {
		sizes[i] = old[i].size;
		same = same && now[i].size == old[i].size;
	}
	// An interrupted re-partition: the old layout first, which erases everything.
	if (!same && UPDTMSysFormatSizes(sizes) < 0)
		return false;
	for (int i = 0; i < 8; i++) {
		// Partition i is /dev/mtd followed by i, and it is written without an erase.
		if (!RestorePartition(old[i], "/dev/mtd" + std::to_string(i), false))
			return false;
	}
	return true;
}

// Every copy must be there, whole, with a device to go to, before the first change.
bool CanRestore(const std::vector<FISENTRY> &old, bool msys)
{
	// For msys the flash end is the unit count times the unit size.
	uint64_t flashEnd = msys ? (uint64_t)UPDT_MSYS_UNITS * UPDT_MSYS_UNIT : UPDT_FIS_FLASH_END;
	int dirs = 0;
	for (const FISENTRY &e : old) {
		if (!UPDTBackupIsWhole(kFunc, e))
			return false;
		if (msys)
			continue;
		if (!SzUPDTGetDeviceByName(UPDTEntryName(e).c_str())) {
			syslog(LOG_ERR, "%s(%d): fail to get device path", kFunc, __LINE__);
			return false;
		}
		dirs += UPDTEntryNameIs(e, "FIS Directory");
	}
	// msys wants exactly eight saved entries and at least eight patch records; FIS wants exactly
	// one directory entry.
	if (msys ? old.size() != 8 || gPatchCount < 8 : dirs != 1) {
		syslog(LOG_ERR, "%s(%d): the backup does not describe this flash", kFunc, __LINE__);
		return false;
	}
	return UPDTEntriesAreSound(kFunc, old.data(), (int)old.size(), flashEnd);
}

} // namespace

int UPDTRestoreInterruptedUpdate(int msys)
{
	std::vector<FISENTRY> old;
	int state = UPDTReadBackupRecord(&old);
	// Nothing to restore: there is no backup, or it is marked superseded.
	if (state == UPDT_BACKUP_NONE || state == UPDT_BACKUP_SUPERSEDED)
		return 0;
	syslog(LOG_ERR, "%s(%d): an interrupted update left [%s]: the flash comes back from it first",
	       kFunc, __LINE__, UPDTBackupDir().c_str());
	if (state < 0)
		return UPDTFail("%s(%d): [%s] cannot be read", kFunc, __LINE__, UPDTBackupRecordPath().c_str());
	if (!CanRestore(old, msys) || !(msys ? RestoreMSys(old) : RestoreFis(old))) {
		syslog(LOG_ERR, "%s(%d): the flash is not restored; [%s] is kept", kFunc, __LINE__,
		       UPDTBackupDir().c_str());
		UPDTWriteLog("The flash could not be restored from the backup of an interrupted update.");
		return -1;
	}
	syslog(LOG_ERR, "%s(%d): the flash is restored from [%s]", kFunc, __LINE__, UPDTBackupDir().c_str());
	UPDTWriteLog("The flash was restored from the backup of an interrupted update.");
	return 0;
}
