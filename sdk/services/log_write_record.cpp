#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <memory>

#include "log_private.h"
#include "zepa_log.h"

namespace {

using zepalog::Slot;

struct FreeRecord {
	void operator()(ZEPALOGRECORD *p) const { free(p); }
};

/* Unlocked before the descriptor closes. */
struct LockedLog {
	zepalog::Fd fd;
	bool locked = false;
	~LockedLog()
	{
		if (locked)
			flock(fd.fd, LOCK_UN);
	}
};

/* The ring's two offsets, as far as the head and the file size allow. */
struct Ring {
	int64_t start;
	int64_t end;
};

/* An empty ring starts again at the data area: the end first, which leaves the start
 * on the wrap marker and so the ring still empty, then the start. */
bool Restart(int fd, Ring &ring)
{
	if (ZEPALogSetEndOffset(fd, ZEPA_LOG_DATA) < 0 || ZEPALogSetStartOffset(fd, ZEPA_LOG_DATA) < 0)
		return false;
	ring.start = ring.end = ZEPA_LOG_DATA;
	return true;
}

/* Where a record of n bytes goes in the ring, its oldest records dropped as needed
 * (the start written after each); -1 when the ring is damaged or a write fails.
 * *pszWriteFailed is the message of a failed write of the record there. */
int64_t Place(int fd, Ring &ring, int64_t n, int64_t limit, int64_t size,
              const char **pszWriteFailed)
{
	bool wrapped = ring.end < ring.start;
	*pszWriteFailed = wrapped ? NULL : "sdk/zepalog1 : line 335";
	if (wrapped) {
		/* Wrapped: the oldest records, up to the marker, give way to the new one. */
		while (ring.end + n >= ring.start) {
			int length = 0;
			Slot slot = zepalog::ReadSlot(fd, ring.start, size, &length);
			if (slot == Slot::kDamaged)
				return -1;
			ring.start = slot == Slot::kMarker ? ZEPA_LOG_DATA : ring.start + length;
			if (ZEPALogSetStartOffset(fd, static_cast<int>(ring.start)) < 0)
				return -1;
			if (slot == Slot::kMarker)
				break;
		}
		if (ring.end < ring.start)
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
	int64_t freed = 0;
	while (freed <= n) {
		if (ring.start == ring.end)
			return Restart(fd, ring) ? ZEPA_LOG_DATA : -1;
		int length = 0;
		if (zepalog::ReadSlot(fd, ring.start, ring.end, &length) != Slot::kRecord)
			return -1;
		ring.start += length;
		freed += length;
		if (ZEPALogSetStartOffset(fd, static_cast<int>(ring.start)) < 0)
			return -1;
	}
	return ZEPA_LOG_DATA;
}

} // namespace

int ZEPALogWriteRecord(const char *szPath, int level, uint32_t eventId, const char *szText1,
                       const char *szText2, const char *szText3, const char *szText4)
{
	if (szPath == NULL)
		return -1;
	LockedLog log;
	log.fd.fd = zepalog::OpenLocked(szPath, O_RDWR | O_CREAT, &log.locked);
	if (log.fd.fd < 0) {
		syslog(LOG_ERR, "logfile %s open error while writing!", szPath);
		return -1;
	}
	int fd = log.fd.fd;
	if (ZEPALogCheckHeader(fd) < 0)
		return -1;
	ZEPALOGRECORD *pRaw = NULL;
	int n = ZEPALogBuildRecord(&pRaw, level, eventId, szText1, szText2, szText3, szText4);
	std::unique_ptr<ZEPALOGRECORD, FreeRecord> record(pRaw);
	if (n == 0)
		return -1;
	const int64_t limit = zepalog::gLimit;
	/* Refused before anything is dropped: it could never be placed. */
	if (ZEPA_LOG_DATA + n + zepalog::kMarkerSize > limit) {
		syslog(LOG_ERR, "logfile %s: a record of %d bytes does not fit in %d", szPath, n,
		       zepalog::gLimit);
		return -1;
	}
	struct stat st;
	if (fstat(fd, &st) != 0)
		return -1;
	const int64_t size = st.st_size;
	Ring ring{zepalog::GetOffset(fd, ZEPA_LOG_START_AT), zepalog::GetOffset(fd, ZEPA_LOG_END_AT)};
	auto outside = [&](int64_t off) { return off < ZEPA_LOG_DATA || off > size; };
	if (outside(ring.start) || outside(ring.end)) {
		ring.start = ring.end = ZEPA_LOG_DATA;
		ZEPALogSetStartOffset(fd, ZEPA_LOG_DATA);
		ZEPALogSetEndOffset(fd, ZEPA_LOG_DATA);
	}
	const char *szWriteFailed = NULL;
	int64_t at = Place(fd, ring, n, limit, size, &szWriteFailed);
	if (at < 0)
		return -1;
	if (!zepalog::SeekTo(fd, at) || ZEPALogWriteByte(fd, record.get(), n) != n) {
		if (szWriteFailed != NULL)
			syslog(LOG_ERR, "%s", szWriteFailed);
		return -1;
	}
	if (ZEPALogSetEndOffset(fd, static_cast<int>(at + n)) < 0)
		return -1;
	fchmod(fd, 0600);
	return 0;
}
