// Helpers the flash patch engine shares between its operations.
#ifndef ZEPA_UPDATER_PATCH_PRIVATE_H
#define ZEPA_UPDATER_PATCH_PRIVATE_H

#include <stdint.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "patch.h"
#include "updater.h"

// The MSys flash: its driver's unit and the units it formats.
#define UPDT_MSYS_UNIT 16384
#define UPDT_MSYS_UNITS 967

// Blocks that data of len bytes needs (rounded up) and whole blocks in a partition of
// size bytes (rounded down).
inline uint64_t UPDTBlocksFor(uint64_t len)
{
	return gEraseBlockSize ? (len + gEraseBlockSize - 1) / gEraseBlockSize : 0;
}

inline uint64_t UPDTBlocksIn(uint64_t size)
{
	return gEraseBlockSize ? size / gEraseBlockSize : 0;
}

// A directory entry's name fills all 16 bytes, without a NUL, when it is that long.
inline bool UPDTEntryNameIs(const FISENTRY &entry, const char *name)
{
	size_t len = strnlen(entry.name, sizeof entry.name);
	return strlen(name) == len && strncasecmp(entry.name, name, len) == 0;
}

// Fills a patch record from its file in the package directory (or, without one, from
// its directory entry) and logs it as func does, naming the partition by label; returns
// the blocks its data needs.
uint64_t UPDTFillPatchRecord(PATCHINFO *record, const FISENTRY &entry, const char *func,
                             const char *label);

// Formats a shell command into buf; one that does not fit is refused (logged as func's
// failure), never cut. Paths go in through UPDTShellQuote.
bool UPDTFormatCommand(char *buf, size_t size, const char *func, const char *format, ...)
	__attribute__((format(printf, 4, 5)));

// Writes the file to the device from offset 0 (UPDTCopyFile), or compares it with the
// device's bytes (verify, UPDTVerifyFile), in chunks; either succeeds only for exactly
// needed bytes. Messages name func; the flash-phase progress advances only with publish.
int UPDTTransferFile(const char *func, const char *source, const char *device, uint64_t needed,
                     uint32_t chunk, bool verify, bool publish);

// Formats the MSys flash into partitions of the given byte sizes, in whole units.
inline int UPDTMSysFormatSizes(const uint32_t (&sizes)[8])
{
	uint32_t blocks[8];
	for (int i = 0; i < 8; i++)
		blocks[i] = (sizes[i] + UPDT_MSYS_UNIT - 1) / UPDT_MSYS_UNIT;
	return UPDTMSysFormat(blocks, 8);
}

// True when the package holds the record's image readable, non-empty and of the length
// its record planned; otherwise logs it as func's failure.
bool UPDTImageIsReady(const char *func, const PATCHINFO &record);

// True when the backup folder holds a whole copy of the partition the entry describes;
// otherwise logs it as func's failure.
bool UPDTBackupIsWhole(const char *func, const FISENTRY &old);

// Publishes the flash-phase progress of the bytes written and verified so far, when its
// figure differs from the one last published here (-1: publish whatever it is).
void UPDTPublishPatchProgress();
extern int gPublishedPatchProgress;

// The backup folder inside the package directory, and the copy of one partition in it.
inline std::string UPDTBackupDir()
{
	return std::string(gszPackageDir) + "/b@ckup";
}

inline std::string UPDTBackupCopy(const std::string &partition)
{
	return UPDTBackupDir() + "/mtd_" + partition;
}

// FIS flash addresses are 32 bits wide: no partition ends past this.
#define UPDT_FIS_FLASH_END ((uint64_t)1 << 32)

// True when no two entries with a size overlap and none ends past flashEnd; otherwise
// logs the first fault as func's.
bool UPDTEntriesAreSound(const char *func, const FISENTRY *entries, int n, uint64_t flashEnd);

// The record beside the backup folder tells the next run what the flash is: none (the
// backup never became complete, so nothing was written after it), complete (the flash
// may be anything but the backup holds the old one), written (complete, and every new
// image was written and verified: only the configuration phase was still to come), or
// superseded (the flash became whole again after the backup; the folder is only left
// over).
enum {
	UPDT_BACKUP_NONE = 0,
	UPDT_BACKUP_COMPLETE = 1,
	UPDT_BACKUP_SUPERSEDED = 2,
	UPDT_BACKUP_WRITTEN = 3,
};
std::string UPDTBackupRecordPath();
bool UPDTRecordBackupComplete(const char *func, const FISENTRY *entries, int n);
// Adds outcome ("update completed" or "flash restored") with the time.
bool UPDTRecordFlashWhole(const char *func, const char *outcome);
// One of the states above with the entries the backup holds (and, once written, the
// migration flags of the run that wrote the flash), or -1 for a record that cannot be
// read.
int UPDTReadBackupRecord(std::vector<FISENTRY> *entries, UPDATEFLAGS *flags = nullptr);

// Writes the file through a synced temporary and rename; removes one, syncing the
// directory. Failures are logged as func's.
bool UPDTReplaceFile(const char *func, const std::string &path, const std::string &text);
bool UPDTRemoveFile(const char *func, const std::string &path);

// A directory entry's name as a text (the field has no NUL when it is 16 bytes long).
inline std::string UPDTEntryName(const FISENTRY &entry)
{
	return std::string(entry.name, strnlen(entry.name, sizeof entry.name));
}

#endif
