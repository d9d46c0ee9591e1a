/* Private helpers of the schedule family: the crontab line read and written. */
#ifndef ZEPA_SCHEDULE_PRIVATE_H
#define ZEPA_SCHEDULE_PRIVATE_H

#include <stddef.h>
#include <string.h>

#include "zepa_schedule.h"

namespace schedule {

inline constexpr char kCrontab[] = "/etc/crontab";
inline constexpr size_t kLineSize = 1024;

/* A command or key that can find its line and only its line: not empty, no line break
 * (an empty key matches every line, one with "\n" spans two). */
inline bool IsKey(const char *sz)
{
	return sz[0] != '\0' && strpbrk(sz, "\r\n") == NULL;
}

/* Whether cron would cut the command at a '%' that no backslash escapes (its rest going
 * to the command's input), so that it runs other than written. */
inline bool HasBarePercent(const char *sz)
{
	bool escaped = false;
	for (; *sz != '\0'; sz++) {
		if (escaped)
			escaped = false;
		else if (*sz == '\\')
			escaped = true;
		else if (*sz == '%')
			return true;
	}
	return false;
}

/* Reads a crontab line into *pOut: 1, or -1 (logged under ZEPAScheduleGet) with *pOut
 * left as it was. */
int ParseLine(const char *szLine, ZEPASCHEDULE *pOut);

/* The record's line into szBuf: its length, or -1 when it does not fit cbBuf with its
 * NUL. The record must be valid. */
int FormatLine(const ZEPASCHEDULE *pSchedule, char *szBuf, size_t cbBuf);

} // namespace schedule

#endif
