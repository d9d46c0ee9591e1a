#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <charconv>
#include <string>

#include "error_state.h"
#include "file_flock.h"
#include "file_rewrite.h"
#include "holders.h"
#include "molb_error.h"
#include "molb_file.h"
#include "schedule_private.h"
#include "zepa_schedule.h"

// Its errors keep naming the file it was known by.
#pragma push_macro("MOLB_SOURCE")
#undef MOLB_SOURCE
#define MOLB_SOURCE "schedule_rewrite_crontab"

namespace schedule {

/* A line as the key reads it: up to its first NUL, without its line end. */
static std::string_view Unended(const molb::LineReader &line)
{
	std::string_view view = line.View();
	if (!view.empty() && view.back() == '\n')
		view.remove_suffix(1);
	return view;
}

/* The crontab's one way to change: a new copy renamed over it (never a write in place,
 * which a kill could leave without its last line end, and cron then ignores the whole
 * file). The line of the key (none: NULL) is replaced by szLine, or deleted when
 * szLine is NULL; with no such line szLine is appended. The copy always ends with
 * a line end, also where the old file lacked its last one. 1 written, 0 with
 * MOLB_ERR_NOT_FOUND for a delete that found nothing (nothing written), or -1 with the
 * error set. */
static int RewriteCrontab(CommandKey *pKey, const char *szLine)
{
	molb::FileRewrite rw(kCrontab);
	if (rw.Open() != 0)
		return -1;
	long picked = -1;
	if (pKey != NULL) {
		LinePick pick(*pKey);
		while (!pick.Final() && rw.NextLine()) {
			if (pick.Feed(Unended(rw.Line())) < 0)
				return -1;
		}
		picked = pick.Picked();
	}
	if (rw.CheckEnd(MOLB_ERR_READ) != 0)
		return -1;
	const bool found = picked >= 0;
	if (!found && szLine == NULL) {
		MOLB_SET_ERROR(MOLB_ERR_NOT_FOUND);
		return 0;
	}
	if (rw.Begin() != 0)
		return -1;
	bool done = false, ended = true;
	for (long number = 0; rw.NextLine(); number++) {
		molb::LineReader &line = rw.Line();
		if (number == picked) {
			done = true;
			if (szLine != NULL && rw.WriteLine(szLine) != 0)
				return -1;
			if (szLine != NULL)
				ended = true;
			continue;
		}
		if (rw.CopyLine() != 0)
			return -1;
		ended = line.LastEnded();
	}
	if (rw.CheckEnd(MOLB_ERR_READ) != 0)
		return -1;
	/* cron ignores a crontab whose last line has no line end, its system lines and all */
	if (!ended && rw.Write("\n") != 0)
		return -1;
	if (!done && szLine != NULL && rw.WriteLine(szLine) != 0)
		return -1;
	if (rw.Commit() != 0)
		return -1;
	return 1;
}

} // namespace schedule

#pragma pop_macro("MOLB_SOURCE")

namespace {

constexpr char kPidFile[] = "/var/run/crond.pid";

/* Tells the daemon of the pid file to reload. Only one process is signalled: a damaged
 * file reading "-1", "0" or a negative number would reach every process or a group. */
bool HupCrond()
{
	FILE *file = fopen(kPidFile, "re");
	if (file == NULL)
		return false;
	char szText[32];
	size_t cb = fread(szText, 1, sizeof szText - 1, file);
	fclose(file);
	szText[cb] = '\0';
	while (cb > 0 && strchr(" \t\r\n", szText[cb - 1]) != NULL)
		cb--;
	pid_t pid = 0;
	auto [end, ec] = std::from_chars(szText, szText + cb, pid);
	if (ec != std::errc() || end != szText + cb || pid <= 1)
		return false;
	return kill(pid, SIGHUP) == 0;
}

} // namespace

int ZEPACrontabUpdate(const char *szKey, const char *szLine)
{
	/* A line cron cannot read would make it ignore the whole crontab. */
	if (szKey == NULL || !schedule::IsKey(szKey) ||
	    (szLine != NULL && (strpbrk(szLine, "\r\n") != NULL ||
	                        schedule::CronCommandLength(szLine) > schedule::kCronCommandMax))) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	bool changed = false;
	/* Held from the read to the write, so that a second writer meanwhile neither loses
	 * its line nor gets it twice; no crontab (yet): nothing held. Anyone who may read
	 * the crontab may flock it, so the wait is bounded: a holder past it is no schedule
	 * writer (they hold it for milliseconds), and the change fails rather than risk
	 * another's. */
	molb::FileFlock::How how;
	how.lockRetries = schedule::kLockWait;
	molb::FileFlock lock;
	if (lock.Take(schedule::kCrontab, how) == 0 && !lock.Locked()) {
		MOLB_SET_ERROR(MOLB_ERR_LOCK);
		syslog(LOG_ERR, "%s (%d) Failed to get line in crontab (0x%x)", MOLB_SOURCE, __LINE__,
		       MOLBErrorGet());
		return -1;
	}
	schedule::CommandKey key;
	if (!key.Init(szKey)) {
		syslog(LOG_ERR, "%s (%d) Failed to get line in crontab (0x%x)", MOLB_SOURCE, __LINE__,
		       MOLBErrorGet());
		return -1;
	}
	std::string line;
	int rc = schedule::FindLine(key, line);
	if (szLine != NULL) {
		/* Read as before the change: a line too long for the schedules is no schedule. */
		if (rc > 0 && line.size() >= schedule::kLineSize) {
			MOLB_SET_ERROR(MOLB_ERR_BUFFER_SMALL);
			rc = -1;
		}
		if (rc < 0) {
			syslog(LOG_ERR, "%s (%d) Failed to get line in crontab (0x%x)", MOLB_SOURCE, __LINE__,
			       MOLBErrorGet());
			return -1;
		}
		/* Replaced, or appended when it is not there (also a line that went between the
		 * read and the rewrite), in one rewrite. */
		if (schedule::RewriteCrontab(rc > 0 ? &key : NULL, szLine) < 0) {
			if (rc > 0)
				syslog(LOG_ERR, "%s (%d) Failed to set line in crontab (0x%x)", MOLB_SOURCE,
				       __LINE__, MOLBErrorGet());
			else
				syslog(LOG_ERR, "%s (%d) Failed to add line in crontab (0x%x)", MOLB_SOURCE,
				       __LINE__, MOLBErrorGet());
			return -1;
		}
		changed = true;
	} else {
		struct stat st;
		if (rc > 0)
			rc = schedule::RewriteCrontab(&key, NULL);
		/* No crontab fares as the line functions make it fare: made, empty. */
		else if (rc < 0 && lstat(schedule::kCrontab, &st) != 0 && errno == ENOENT)
			rc = MOLBFileSetLine(schedule::kCrontab, szKey, NULL, 0);
		if (rc < 0) {
			syslog(LOG_ERR, "%s (%d) Failed to remove line in crontab (0x%x)", MOLB_SOURCE,
			       __LINE__, MOLBErrorGet());
			return -1;
		}
		changed = rc > 0;
	}
	if (changed && !HupCrond())
		syslog(LOG_ERR, "%s (%d) Failed to hup crond", MOLB_SOURCE, __LINE__);
	return 0;
}
