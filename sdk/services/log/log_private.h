/* Private helpers of the event logs. */
#ifndef ZEPA_LOG_PRIVATE_H
#define ZEPA_LOG_PRIVATE_H

#include <stdint.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "byte_order.h"
#include "holders.h"

namespace zepalog {

/* The limit of the file in hand, set by every ZEPALogSetByClass. */
extern int gLimit;

constexpr int kHeadSize = 24;
constexpr int kMaxRecord = 65535;
/* A record at p needs p + length + 2 within the limit: room for the wrap marker. */
constexpr int kMarkerSize = 2;
constexpr int kRetries = 10;

struct LogClass {
	int change;          /* its class of ZEPALogChangeSize */
	const char *szPathKey;
	const char *szSizeKey;
	const char *szPath;
	int defaultLimit;
};

/* The row of a class of ZEPALogSetByClass (1, 2, 3, 5 to 8), else NULL. */
const LogClass *FindSetClass(int logClass);
/* What "/etc/zepalog.conf" says of a class, read in one pass as MOLBFileGetKeyValue
 * reads each key (the first line of the key decides): the size value when it fits its
 * 11-byte buffer, and the configured path when it fits its 32-byte buffer, else the
 * class's default path. */
struct ConfValues {
	bool sizeRead = false;
	char szSize[11] = {};
	char szPath[32] = {};
	int limit = 0; /* szSize as ParseSize reads it, when read */
};
void ReadConf(const LogClass &row, ConfValues &values);
/* The same for count rows at once (a NULL row is skipped) in one pass over the file;
 * false when the file could not be read to its end. */
bool ReadConfRows(const LogClass *const *rows, ConfValues *values, int count);
/* ReadConf for a class of ZEPALogSetByClass, the file read again only when st (its stat
 * of the moment) differs from the one the last read was made at. Each reading logs every
 * size key whose value is not a size, once. */
void ReadConfCached(const struct stat &st, int logClass, ConfValues &values);
/* Trims the log at path when it is larger than the limit; ZEPALogChangeSize once the
 * path is known. */
int ChangeSizeAt(int limit, const char *szPath);

/* Opens path with the given flags (retried kRetries times a second apart) and takes its
 * exclusive flock (likewise); a lock never obtained leaves *pLocked false. The file is
 * a regular one, and still linked once the lock is held, so that a trim that replaced
 * it meanwhile is not written past. The descriptor with its status in *pStat, or -1.
 * With pExisted, *pExisted tells whether the file was there before this call, as
 * ZEPALogChangeSize finds it (its message when it was not). */
int OpenLocked(const char *szPath, int flags, bool *pLocked, struct stat *pStat,
               bool *pExisted = nullptr);

/* A log opened by OpenLocked: unlocked before the descriptor closes. */
struct LockedLog {
	molb::Fd fd;
	bool locked = false;
	void Unlock()
	{
		if (locked)
			flock(fd.get(), LOCK_UN);
		locked = false;
	}
	~LockedLog() { Unlock(); }
};

/* ZEPALogWriteRecord; with pTrimAbove, a log found larger than *pTrimAbove bytes is
 * trimmed first as ZEPALogChangeSize trims it, and a missing one is reported as it
 * reports it. */
int AppendRecord(const char *szPath, const int *pTrimAbove, int level, uint32_t eventId,
                 const char *szText1, const char *szText2, const char *szText3,
                 const char *szText4);

enum class Slot { kRecord, kMarker, kDamaged };
/* What stands at off: a record of *pLength bytes within [off, limit), the wrap marker
 * (also the end of the file), or neither. */
Slot ReadSlot(int fd, int64_t off, int64_t limit, int *pLength);

/* The head's offset at `at`; -1 on a short read or a value above INT_MAX. */
int GetOffset(int fd, int at);
/* pwrite() of count bytes at off, logged as ZEPALogWriteByte logs a failed write; its
 * result. */
int WriteAt(int fd, const void *pBytes, int count, int64_t off);

/* The heads and records hold their numbers little-endian. */
using molb::GetLE16;
using molb::GetLE32;
using molb::PutLE16;
using molb::PutLE32;

} // namespace zepalog

#endif
