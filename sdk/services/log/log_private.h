/* Private helpers of the event logs. */
#ifndef ZEPA_LOG_PRIVATE_H
#define ZEPA_LOG_PRIVATE_H

#include <stdint.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "byte_order.h"
#include "file_flock.h"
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

/* How a log is opened and locked: opens retried kRetries times a second apart, the lock
 * waited for up to kRetries seconds and taken as soon as it is free, the write going on
 * without it after that, and a log that a trim replaced meanwhile followed to the new
 * file. */
inline molb::FileFlock::How LogFlock(int flags)
{
	molb::FileFlock::How how;
	how.flags = flags;
	how.mode = 0600;
	how.openRetries = kRetries;
	how.lockRetries = kRetries;
	how.rounds = kRetries;
	return how;
}

/* ZEPALogWriteRecord; with pTrimAbove, a log found larger than *pTrimAbove bytes is
 * trimmed first as ZEPALogChangeSize trims it, and a missing one is reported as it
 * reports it. */
int AppendRecord(const char *szPath, const int *pTrimAbove, int level, uint32_t eventId,
                 const char *szText1, const char *szText2, const char *szText3,
                 const char *szText4);

/* The length a record's head counts: its own 24 bytes and its six texts. A sound record
 * holds this length in its first two bytes. */
int HeadLength(const unsigned char *pHead);

enum class Slot { kRecord, kMarker, kDamaged };
/* What stands at off, as its head tells: a sound record of *pLength bytes within
 * [off, limit), the wrap marker (also the end of the file), or neither. */
Slot ReadSlot(int fd, int64_t off, int64_t limit, int *pLength);

/* The ring's sound records in order from the oldest: the tail part of a wrapped ring up
 * to the wrap marker (or the file's end), then the part from the data area's head up to
 * the end offset. A sound record's length counts its head and its six texts and it ends
 * within its part. A damaged stretch is passed over to the first place after it from
 * which sound records lead on (to the part's end, or for several records), else to the
 * part's end, so that one bad length hides no record behind it. */
class RingWalk {
public:
	RingWalk(int fd, int64_t start, int64_t end, int64_t size);
	RingWalk(const RingWalk &) = delete;
	RingWalk &operator=(const RingWalk &) = delete;
	/* The next sound record, its offset and length; false at the ring's end. */
	bool Next(int64_t *pAt, int *pLength);
	/* The bytes of the record Next gave, until the next call; NULL when unreadable. */
	const unsigned char *Bytes(int64_t at, int length);
	/* Whether the walk began in a wrapped ring's tail. */
	bool Wrapped() const { return wrapped_; }

private:
	const unsigned char *At(int64_t off, int64_t n);
	bool Marker(int64_t off);
	bool Sound(int64_t off, int64_t stop, int *pLength);
	bool LeadsOn(int64_t off, bool tail, int64_t stop);

	int fd_;
	int64_t at_, end_, size_;
	bool inTail_, wrapped_;
	molb::MallocPtr<unsigned char> buf_;
	int64_t bufAt_ = 0, bufLen_ = 0, bufCap_ = 0;
};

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
