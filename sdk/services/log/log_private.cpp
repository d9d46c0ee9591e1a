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

namespace {

int OpenRetried(const char *szPath, int flags)
{
	for (int attempt = 0;; attempt++) {
		/* A link planted at the name is never written through, nor waited for. */
		int fd = open(szPath, flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0600);
		if (fd >= 0 || attempt == kRetries || errno == ELOOP)
			return fd;
		sleep(1);
	}
}

bool LockRetried(int fd)
{
	for (int attempt = 0;; attempt++) {
		if (flock(fd, LOCK_EX | LOCK_NB) == 0)
			return true;
		if (attempt == kRetries)
			return false;
		sleep(1);
	}
}

} // namespace

int OpenLocked(const char *szPath, int flags, bool *pLocked, struct stat *pStat, bool *pExisted)
{
	/* A trim renames its copy over the log while it holds the log's lock: a file found
	 * unlinked once the lock is ours has been replaced, and the new one is opened. */
	for (int round = 0; round < kRetries; round++) {
		molb::Fd fd;
		if (round == 0 && pExisted != nullptr) {
			/* Mostly there: one open tells, and a stat only when it fails. */
			fd.reset(open(szPath, (flags & ~O_CREAT) | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
			struct stat st;
			*pExisted = fd.get() >= 0 || lstat(szPath, &st) == 0;
		}
		if (fd.get() < 0)
			fd.reset(OpenRetried(szPath, flags));
		if (fd.get() < 0)
			return -1;
		*pLocked = LockRetried(fd.get());
		/* A second name could be another file of root's, linked where a user can write. */
		if (fstat(fd.get(), pStat) != 0 || !S_ISREG(pStat->st_mode) || pStat->st_nlink > 1) {
			if (*pLocked)
				flock(fd.get(), LOCK_UN);
			*pLocked = false;
			return -1;
		}
		if (pStat->st_nlink > 0 || !*pLocked)
			return fd.release();
		flock(fd.get(), LOCK_UN);
	}
	*pLocked = false;
	return -1;
}

Slot ReadSlot(int fd, int64_t off, int64_t limit, int *pLength)
{
	unsigned char bytes[2];
	if (pread(fd, bytes, sizeof bytes, static_cast<off_t>(off)) != sizeof bytes)
		return Slot::kMarker;
	int length = static_cast<int>(GetLE16(bytes));
	if (length == 0)
		return Slot::kMarker;
	if (length < kHeadSize || off + length > limit)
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

int GetOffset(int fd, int at)
{
	unsigned char bytes[4];
	if (pread(fd, bytes, sizeof bytes, at) != sizeof bytes)
		return -1;
	uint32_t value = GetLE32(bytes);
	return value > INT_MAX ? -1 : static_cast<int>(value);
}

} // namespace zepalog
