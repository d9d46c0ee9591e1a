// Helpers the flash patch engine shares between its operations.
#ifndef ZEPA_UPDATER_PATCH_PRIVATE_H
#define ZEPA_UPDATER_PATCH_PRIVATE_H

#include <stdint.h>
#include <string.h>
#include <strings.h>

#include "patch.h"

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

#endif
