#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "file_key_value.h"
#include "file_rewrite.h"
#include "holders.h"
#include "log_private.h"
#include "zepa_log.h"

namespace zepalog {

int gLimit = 65536;

namespace {

/* The classes of ZEPALogSetByClass, by number; 0 and 4 have no row. */
constexpr int kClasses = 9;

/* What the configuration said of every class, and the stat identity it was read at. */
struct ConfCache {
	bool valid = false;
	dev_t dev = 0;
	ino_t ino = 0;
	off_t size = 0;
	struct timespec mtim = {}, ctim = {};
	ConfValues values[kClasses];
};

ConfCache gCache;

bool SameTime(const struct timespec &a, const struct timespec &b)
{
	return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool SameFile(const struct stat &st)
{
	return gCache.valid && gCache.dev == st.st_dev && gCache.ino == st.st_ino &&
	       gCache.size == st.st_size && SameTime(gCache.mtim, st.st_mtim) &&
	       SameTime(gCache.ctim, st.st_ctim);
}

/* Whether a change after `now` must give the file another change time. Times come in
 * ticks (whole seconds on some filesystems): a change within the tick of the last one
 * may carry the same time, so a file changed that recently is read again next time. */
bool Settled(const struct timespec &ctim, const struct timespec &now)
{
	const int64_t tickNs = ctim.tv_nsec == 0 ? 3000000000LL : 100000000LL;
	int64_t ageNs = (static_cast<int64_t>(now.tv_sec) - ctim.tv_sec) * 1000000000LL +
	                (now.tv_nsec - ctim.tv_nsec);
	return ageNs >= tickNs;
}

/* A typo in a size is said once per reading, for each key (classes 1 and 2 share one). */
void ReportBadSizes(const LogClass *const *rows, const ConfValues *values, int count)
{
	for (int c = 0; c < count; c++) {
		if (rows[c] == nullptr || !values[c].sizeRead || values[c].limit > 0)
			continue;
		bool said = false;
		for (int before = 0; before < c && !said; before++)
			said = rows[before] != nullptr && strcmp(rows[before]->szSizeKey, rows[c]->szSizeKey) == 0;
		if (!said)
			syslog(LOG_ERR, "ZEPALogSetByClass : %s in %s is not a size, %d used",
			       rows[c]->szSizeKey, ZEPA_LOG_CONF, rows[c]->defaultLimit);
	}
}

} // namespace

void ReadConfCached(const struct stat &st, int logClass, ConfValues &values)
{
	const LogClass *row = FindSetClass(logClass);
	if (row == nullptr) {
		values = ConfValues();
		return;
	}
	if (!SameFile(st)) {
		/* Taken before the read: only a change after it can go unseen. */
		struct timespec now = {};
		clock_gettime(CLOCK_REALTIME, &now);
		const LogClass *rows[kClasses];
		for (int c = 0; c < kClasses; c++)
			rows[c] = FindSetClass(c);
		bool whole = ReadConfRows(rows, gCache.values, kClasses);
		ReportBadSizes(rows, gCache.values, kClasses);
		gCache.dev = st.st_dev;
		gCache.ino = st.st_ino;
		gCache.size = st.st_size;
		gCache.mtim = st.st_mtim;
		gCache.ctim = st.st_ctim;
		gCache.valid = whole && Settled(st.st_ctim, now);
	}
	values = gCache.values[logClass];
}

namespace {

/* Index by class of ZEPALogSetByClass; NULL path for the classes it refuses. */
constexpr LogClass kSetClasses[] = {
	{0, nullptr, nullptr, nullptr, 0},
	{1, "syslogfile", "syslogfilesize_MAX", ZEPA_LOG_SYS_FILE, 131072},
	{1, "syslogfile", "syslogfilesize_MAX", ZEPA_LOG_SYS_FILE, 131072},
	{3, "connlogfile", "connlogfilesize_MAX", ZEPA_LOG_CONN_FILE, 65536},
	{0, nullptr, nullptr, nullptr, 0},
	{5, "bkplogfile", "bkplogfilesize_MAX", ZEPA_LOG_BKP_FILE, 65536},
	{6, "copylogfile", "copylogfilesize_MAX", ZEPA_LOG_COPY_FILE, 65536},
	{7, "netbkplogfile", "netbkplogfilesize_MAX", ZEPA_LOG_NETBKP_FILE, 65536},
	{8, "surlogfile", "surlogfilesize_MAX", ZEPA_LOG_SUR_FILE, 65536},
};

} // namespace

const LogClass *FindSetClass(int logClass)
{
	if (logClass < 1 || logClass > 8 || kSetClasses[logClass].szPath == nullptr)
		return nullptr;
	return &kSetClasses[logClass];
}

void ReadConf(const LogClass &row, ConfValues &values)
{
	const LogClass *rows[] = {&row};
	ReadConfRows(rows, &values, 1);
}

/* A size value that is a positive decimal number, as strtol() reads it with nothing but
 * blanks after it: the number (INT_MAX beyond int); else 0. */
static int ParseSize(const char *szValue)
{
	char *pEnd = NULL;
	errno = 0;
	long value = strtol(szValue, &pEnd, 10);
	if (pEnd == szValue)
		return 0;
	for (const char *p = pEnd; *p != '\0'; p++) {
		if (!isspace(static_cast<unsigned char>(*p)))
			return 0;
	}
	if (value <= 0)
		return 0;
	/* A size beyond int (or long, on 32-bit machines) is as large as the limit goes. */
	return value > INT_MAX || errno == ERANGE ? INT_MAX : static_cast<int>(value);
}

namespace {

/* The value of the first line of its key, when there is one and it fits buf with its
 * NUL. */
bool Take(const molb::KeyValueLine &kv, char *szBuf, size_t cbBuf)
{
	if (!kv.hasValue || kv.value.size() + 1 > cbBuf)
		return false;
	memcpy(szBuf, kv.value.data(), kv.value.size());
	szBuf[kv.value.size()] = '\0';
	return true;
}

} // namespace

bool ReadConfRows(const LogClass *const *rows, ConfValues *values, int count)
{
	constexpr int kMaxRows = 16;
	if (count > kMaxRows)
		return false;
	bool sizeSeen[kMaxRows] = {}, pathSeen[kMaxRows] = {}, pathRead[kMaxRows] = {};
	for (int i = 0; i < count; i++)
		values[i] = ConfValues();
	bool read = false;
	molb::FilePtr file(fopen(ZEPA_LOG_CONF, "re"));
	if (file) {
		molb::LineReader reader;
		int undecided = 0;
		for (int i = 0; i < count; i++)
			undecided += rows[i] != nullptr ? 2 : 0;
		while (undecided > 0 && reader.Next(file.get())) {
			molb::KeyValueLine kv;
			if (!molb::ParseKeyValueLine(reader.View(), kv))
				continue;
			for (int i = 0; i < count; i++) {
				if (rows[i] == nullptr)
					continue;
				if (!sizeSeen[i] && kv.key == rows[i]->szSizeKey) {
					sizeSeen[i] = true;
					undecided--;
					values[i].sizeRead = Take(kv, values[i].szSize, sizeof values[i].szSize);
					values[i].limit = values[i].sizeRead ? ParseSize(values[i].szSize) : 0;
				} else if (!pathSeen[i] && kv.key == rows[i]->szPathKey) {
					pathSeen[i] = true;
					undecided--;
					pathRead[i] = Take(kv, values[i].szPath, sizeof values[i].szPath) &&
					              values[i].szPath[0] != '\0';
				}
			}
		}
		read = !reader.Failed();
	}
	for (int i = 0; i < count; i++) {
		if (rows[i] == nullptr)
			continue;
		/* A read cut short by an error is no answer for a row it left undecided. */
		if (!read && !(sizeSeen[i] && pathSeen[i])) {
			values[i].sizeRead = pathRead[i] = false;
			values[i].limit = 0;
		}
		if (!pathRead[i])
			snprintf(values[i].szPath, sizeof values[i].szPath, "%s", rows[i]->szPath);
	}
	return read;
}

int HeadLength(const unsigned char *pHead)
{
	int length = kHeadSize + GetLE16(pHead + 8) + GetLE16(pHead + 10);
	for (int field = 16; field < kHeadSize; field += 2)
		length += GetLE16(pHead + field);
	return length;
}

Slot ReadSlot(int fd, int64_t off, int64_t limit, int *pLength)
{
	unsigned char head[kHeadSize];
	ssize_t got = pread(fd, head, sizeof head, static_cast<off_t>(off));
	if (got < kMarkerSize)
		return Slot::kMarker;
	int length = static_cast<int>(GetLE16(head));
	if (length == 0)
		return Slot::kMarker;
	if (got < kHeadSize || length != HeadLength(head) || off + length > limit)
		return Slot::kDamaged;
	*pLength = length;
	return Slot::kRecord;
}

int WriteAt(int fd, const void *pBytes, int count, int64_t off)
{
	ssize_t rc;
	do
		rc = pwrite(fd, pBytes, static_cast<size_t>(count), static_cast<off_t>(off));
	while (rc < 0 && errno == EINTR);
	if (rc < 0)
		syslog(LOG_ERR, "ZEPALogWriteByte(): write() error!, input count is [%d]", count);
	return static_cast<int>(rc);
}

namespace {

/* The file is read through a window of this size (or of the file, when smaller). */
constexpr int64_t kWindow = 1 << 20;
/* Sound records in a row after a damaged stretch that tell where the ring goes on. */
constexpr int kLeadRecords = 8;

} // namespace

RingWalk::RingWalk(int fd, int64_t start, int64_t end, int64_t size)
	: fd_(fd), at_(start), end_(end), size_(size), inTail_(end < start), wrapped_(end < start)
{
}

const unsigned char *RingWalk::At(int64_t off, int64_t n)
{
	if (off < 0 || n <= 0 || off + n > size_)
		return nullptr;
	if (off >= bufAt_ && off + n <= bufAt_ + bufLen_)
		return buf_.get() + (off - bufAt_);
	int64_t want = std::max<int64_t>(std::min<int64_t>(kWindow, size_ - off), n);
	if (want > bufCap_) {
		buf_.reset(static_cast<unsigned char *>(malloc(static_cast<size_t>(want))));
		bufCap_ = buf_ ? want : 0;
		bufLen_ = 0;
		if (!buf_)
			return nullptr;
	}
	ssize_t got = pread(fd_, buf_.get(), static_cast<size_t>(want), static_cast<off_t>(off));
	bufAt_ = off;
	bufLen_ = got > 0 ? got : 0;
	return bufLen_ >= n ? buf_.get() : nullptr;
}

bool RingWalk::Marker(int64_t off)
{
	const unsigned char *p = At(off, kMarkerSize);
	return p == nullptr || GetLE16(p) == 0;
}

bool RingWalk::Sound(int64_t off, int64_t stop, int *pLength)
{
	if (off + kHeadSize > stop)
		return false;
	const unsigned char *p = At(off, kHeadSize);
	if (p == nullptr)
		return false;
	int length = GetLE16(p);
	if (length != HeadLength(p) || off + length > stop)
		return false;
	*pLength = length;
	return true;
}

bool RingWalk::LeadsOn(int64_t off, bool tail, int64_t stop)
{
	int length = 0;
	if (!Sound(off, stop, &length))
		return false;
	off += length;
	for (int n = 1; n < kLeadRecords; n++) {
		if (tail ? Marker(off) : off == stop)
			return true;
		if (!Sound(off, stop, &length))
			return false;
		off += length;
	}
	return true;
}

bool RingWalk::Next(int64_t *pAt, int *pLength)
{
	for (;;) {
		if (inTail_ && Marker(at_)) {
			inTail_ = false;
			at_ = ZEPA_LOG_DATA;
			continue;
		}
		if (!inTail_ && at_ >= end_)
			return false;
		const int64_t stop = inTail_ ? size_ : end_;
		if (Sound(at_, stop, pLength)) {
			*pAt = at_;
			at_ += *pLength;
			return true;
		}
		int64_t next = at_ + 1;
		while (next + kHeadSize <= stop && !LeadsOn(next, inTail_, stop))
			next++;
		if (next + kHeadSize <= stop) {
			at_ = next;
		} else if (inTail_) {
			inTail_ = false;
			at_ = ZEPA_LOG_DATA;
		} else {
			return false;
		}
	}
}

const unsigned char *RingWalk::Bytes(int64_t at, int length)
{
	return At(at, length);
}

int GetOffset(int fd, int at)
{
	unsigned char bytes[4];
	if (pread(fd, bytes, sizeof bytes, at) != sizeof bytes)
		return -1;
	uint32_t value = GetLE32(bytes);
	return value > INT_MAX ? -1 : static_cast<int>(value);
}

} // namespace zepalog
