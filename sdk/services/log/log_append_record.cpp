#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>

#include "holders.h"
#include "log_private.h"
#include "zepa_log.h"

namespace zepalog {

/* The 16-bit wrap marker at off. */
static int WriteMarker(int fd, int64_t off)
{
	static const unsigned char kMarker[kMarkerSize] = {0, 0};
	return WriteAt(fd, kMarker, kMarkerSize, off);
}

} // namespace zepalog

namespace {

using zepalog::Slot;

/* The ring's offsets as on disk, and the start once the drops are made. */
struct Ring {
	int64_t start;
	int64_t end;
	int64_t newStart;
};

/* A ring left empty by its drops starts again at the data area. Each step leaves an
 * empty ring: the start on the wrap marker at the end, then the end at 16 (the start's
 * marker leads there), then the start at 16. */
bool Restart(int fd, Ring &ring)
{
	if ((ring.start != ring.end && ZEPALogSetStartOffset(fd, static_cast<int>(ring.end)) < 0) ||
	    ZEPALogSetEndOffset(fd, ZEPA_LOG_DATA) < 0 || ZEPALogSetStartOffset(fd, ZEPA_LOG_DATA) < 0)
		return false;
	ring.start = ring.end = ring.newStart = ZEPA_LOG_DATA;
	return true;
}

/* Whether [from, to) holds sound records end to end. */
bool SoundStretch(int fd, int64_t from, int64_t to)
{
	zepalog::RingWalk walk(fd, from, to, to);
	int64_t at = 0, next = from;
	int length = 0;
	while (walk.Next(&at, &length)) {
		if (at != next)
			return false;
		next += length;
	}
	return next == to;
}

/* Place's answer for a damaged record in the way of the drops. */
constexpr int64_t kDamagedRing = -2;

/* Where a record of n bytes goes in the ring, with ring.newStart past the oldest records
 * that must give way; kDamagedRing, or -1 when a write fails. *pszWriteFailed is
 * the message of a failed write of the record there. */
int64_t Place(int fd, Ring &ring, int64_t n, int64_t limit, int64_t size,
              const char **pszWriteFailed)
{
	const bool wrapped = ring.end < ring.start;
	int64_t &start = ring.newStart;
	start = ring.start;
	*pszWriteFailed = wrapped ? NULL : "sdk/zepalog1 : line 335";
	if (wrapped) {
		/* The oldest records, up to the marker, give way to the new one. */
		while (ring.end + n >= start) {
			int length = 0;
			Slot slot = zepalog::ReadSlot(fd, start, size, &length);
			if (slot == Slot::kDamaged)
				return kDamagedRing;
			if (slot == Slot::kMarker) {
				start = ZEPA_LOG_DATA;
				break;
			}
			start += length;
		}
		if (ring.end < start)
			return ring.end;
		*pszWriteFailed = "sdk/zepalog1 : lline 432";
	}
	if (ring.end + n + zepalog::kMarkerSize <= limit)
		return ring.end;
	if (zepalog::WriteMarker(fd, ring.end) < 0) {
		syslog(LOG_ERR, "sdk/zepalog1 : lline %d", wrapped ? 410 : 349);
		return -1;
	}
	*pszWriteFailed = wrapped ? "sdk/zepalog1 : lline 432" : "sdk/zepalog1 : line 371";
	/* The record goes to the data area's head, clear of the oldest record kept. */
	const int64_t from = start;
	while (start - from <= n) {
		if (start == ring.end)
			return Restart(fd, ring) ? ZEPA_LOG_DATA : -1;
		int length = 0;
		if (zepalog::ReadSlot(fd, start, ring.end, &length) != Slot::kRecord)
			return kDamagedRing;
		start += length;
	}
	/* The records kept are read up to the marker from now on, where a zero length would
	 * read as the marker and hide every record behind it: they are checked as the ring
	 * wraps, once a round, a large window at a time. */
	if (!SoundStretch(fd, start, ring.end))
		return kDamagedRing;
	return ZEPA_LOG_DATA;
}

/* The ring of the locked log: its offsets, a foreign head taken over and offsets outside
 * the file reset, as an empty log. false when the head cannot be repaired. */
bool ReadRing(int fd, int64_t &size, Ring &ring)
{
	/* The head in one read: the magic and both offsets. */
	unsigned char head[ZEPA_LOG_DATA];
	bool whole = pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head);
	if (whole && memcmp(head, "ZEPA", 4) == 0) {
		ring.start = zepalog::GetLE32(head + ZEPA_LOG_START_AT);
		ring.end = zepalog::GetLE32(head + ZEPA_LOG_END_AT);
	} else {
		int rc = ZEPALogCheckHeader(fd);
		if (rc < 0)
			return false;
		size = std::max<int64_t>(size, ZEPA_LOG_DATA);
		if (rc == 4) {
			ring.start = ZEPALogGetStartOffset(fd);
			ring.end = ZEPALogGetEndOffset(fd);
		} else {
			ring.start = ring.end = ZEPA_LOG_DATA;
		}
	}
	auto outside = [&](int64_t off) { return off < ZEPA_LOG_DATA || off > size; };
	if (outside(ring.start) || outside(ring.end)) {
		ring.start = ring.end = ZEPA_LOG_DATA;
		ZEPALogSetStartOffset(fd, ZEPA_LOG_DATA);
		ZEPALogSetEndOffset(fd, ZEPA_LOG_DATA);
	}
	ring.newStart = ring.start;
	return true;
}

} // namespace

namespace zepalog {

int AppendRecord(const char *szPath, const int *pTrimAbove, int level, uint32_t eventId,
                 const char *szText1, const char *szText2, const char *szText3,
                 const char *szText4)
{
	if (szPath == NULL)
		return -1;
	ZEPALOGRECORD *pRaw = NULL;
	int n = ZEPALogBuildRecord(&pRaw, level, eventId, szText1, szText2, szText3, szText4);
	molb::MallocPtr<ZEPALOGRECORD> record(pRaw);
	if (n == 0)
		return -1;
	const int64_t limit = zepalog::gLimit;
	/* Refused before anything is dropped, the trim included: it could never be placed. */
	if (ZEPA_LOG_DATA + n + zepalog::kMarkerSize > limit) {
		syslog(LOG_ERR, "logfile %s: a record of %d bytes does not fit in %d", szPath, n,
		       zepalog::gLimit);
		return -1;
	}
	const molb::FileFlock::How how = zepalog::LogFlock(O_RDWR | O_CREAT);
	molb::FileFlock log;
	int rc = log.Take(szPath, how);
	const bool existed = rc == 0 ? !log.Created() : errno != ENOENT;
	if (pTrimAbove != NULL && !existed) {
		syslog(LOG_ERR, "ZEPALogChangeSize : logfile %s not existed", szPath);
	} else if (rc == 0 && pTrimAbove != NULL &&
	           static_cast<int64_t>(log.Stat().st_size) > static_cast<int64_t>(*pTrimAbove)) {
		/* The trim takes the log's lock and renames its copy over it: let go, and open
		 * what it leaves. */
		log.Release();
		zepalog::ChangeSizeAt(*pTrimAbove, szPath);
		rc = log.Take(szPath, how);
	}
	Ring ring{-1, -1, -1};
	int64_t size = 0;
	const char *szWriteFailed = NULL;
	int64_t at = -1;
	for (bool mended = false;; mended = true) {
		if (rc != 0) {
			syslog(LOG_ERR, "logfile %s open error while writing!", szPath);
			return -1;
		}
		size = log.Stat().st_size;
		if (!ReadRing(log.Fd(), size, ring))
			return -1;
		/* Damage is looked for where an append reads anyway, in the head and in the
		 * records it drops, so that an append costs the same whoever wrote last. A
		 * damaged record met there (a bad sector, a hostile file) would stop every later
		 * write: the log is copied with its sound records, once, as a trim copies it. */
		at = Place(log.Fd(), ring, n, limit, size, &szWriteFailed);
		if (at != kDamagedRing || mended)
			break;
		syslog(LOG_ERR, "logfile %s: damaged record at %lld, the log keeps its sound records",
		       szPath, static_cast<long long>(ring.newStart));
		log.Release();
		ZEPALogTrim(0, szPath);
		rc = log.Take(szPath, how);
	}
	if (at < 0)
		return -1;
	const int fd = log.Fd();
	/* The dropped records are gone on disk before the new one may cover them. */
	if (ring.newStart != ring.start && ZEPALogSetStartOffset(fd, static_cast<int>(ring.newStart)) < 0)
		return -1;
	if (zepalog::WriteAt(fd, record.get(), n, at) != n) {
		if (szWriteFailed != NULL)
			syslog(LOG_ERR, "%s", szWriteFailed);
		return -1;
	}
	if (ZEPALogSetEndOffset(fd, static_cast<int>(at + n)) < 0)
		return -1;
	if ((log.Stat().st_mode & 07777) != 0600)
		fchmod(fd, 0600);
	return 0;
}

} // namespace zepalog
