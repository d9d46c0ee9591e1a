#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>

#include "log_private.h"
#include "zepa_log.h"

namespace zepalog {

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

} // namespace zepalog
