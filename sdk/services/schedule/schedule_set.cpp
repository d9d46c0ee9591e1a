#include <stdio.h>
#include <string.h>
#include <syslog.h>

#include <new>

#include "error_state.h"
#include "molb_error.h"
#include "schedule_private.h"
#include "zepa_schedule.h"

namespace schedule {

/* The command as the crontab holds it. Cron cuts a command at a bare '%' (its rest going
 * to the command's input) and reads "\%" as '%' and "\\" as '\': every bare '%' gets its
 * backslash, so that the command runs with it; a "\%" stays as the caller escaped it.
 * false when memory is short. */
static bool EscapeCommand(std::string_view command, std::string &out)
{
	try {
		out.clear();
		out.reserve(command.size());
		/* Cron reads a backslash with the character after it: "\%" and "\\" are pairs. */
		bool escaped = false;
		for (char c : command) {
			if (escaped)
				escaped = false;
			else if (c == '\\')
				escaped = true;
			else if (c == '%')
				out += '\\';
			out += c;
		}
		return true;
	} catch (const std::bad_alloc &) {
		return false;
	}
}

/* The record's line into szBuf, its command escaped: its length, or -1 when it does not
 * fit cbBuf with its NUL, cron could not read it, or memory is short. The record must be
 * valid. */
static int FormatLine(const ZEPASCHEDULE *pSchedule, char *szBuf, size_t cbBuf)
{
	static const int kDayBits[7] = {1, 2, 4, 8, 16, 32, 64};
	char szDays[20] = "*";
	if (pSchedule->weekdayMask != 0x7f) {
		size_t cb = 0;
		for (int day = 0; day < 7; day++) {
			if (pSchedule->weekdayMask & kDayBits[day])
				cb += static_cast<size_t>(snprintf(szDays + cb, sizeof szDays - cb, "%s%d",
				                                   cb ? "," : "", day));
		}
	}
	char szHours[20];
	if (pSchedule->hourInterval == 0 || pSchedule->startHour == pSchedule->endHour)
		snprintf(szHours, sizeof szHours, "%d", pSchedule->startHour);
	else
		snprintf(szHours, sizeof szHours, "%d-%d/%d", pSchedule->startHour, pSchedule->endHour,
		         pSchedule->hourInterval);
	std::string command;
	if (!EscapeCommand(pSchedule->szCommand, command))
		return -1;
	int cb = snprintf(szBuf, cbBuf, "%d\t%s\t*\t*\t%s\troot\t%s", pSchedule->minute, szHours,
	                  szDays, command.c_str());
	/* A cut line would hold a command that no key finds again. */
	if (cb < 0 || static_cast<size_t>(cb) >= cbBuf)
		return -1;
	if (CronCommandLength(szBuf) > kCronCommandMax)
		return -1;
	return cb;
}

} // namespace schedule

namespace {

bool InRange(int32_t value, int32_t low, int32_t high)
{
	return value >= low && value <= high;
}

}

int ZEPAScheduleSet(PZEPASCHEDULE pSchedule)
{
	if (pSchedule == NULL) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		syslog(LOG_ERR, "%s(%d): PZEPASCHEDULE is NULL", __func__, __LINE__);
		return -1;
	}
	const ZEPASCHEDULE &s = *pSchedule;
	const bool terminated = memchr(s.szCommand, '\0', sizeof s.szCommand) != NULL;
	char szLine[schedule::kLineSize];
	if ((s.weekdayMask & 0x7f) == 0 || !InRange(s.startHour, 0, 23) || !InRange(s.endHour, 0, 23) ||
	    !InRange(s.hourInterval, 0, 23) || s.startHour > s.endHour || !InRange(s.minute, 0, 59) ||
	    !terminated || !schedule::IsKey(s.szCommand) ||
	    schedule::FormatLine(&s, szLine, sizeof szLine) < 0) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		syslog(LOG_ERR, "%s(%d): time or command error %d,%d,%d,%d,%.*s", __func__, __LINE__,
		       s.startHour, s.minute, s.hourInterval, s.endHour,
		       static_cast<int>(sizeof s.szCommand - 1), s.szCommand);
		return -1;
	}
	if (ZEPACrontabUpdate(s.szCommand, szLine) != 0) {
		syslog(LOG_ERR, "%s(%d): fail to set the schedule to /etc/crontab", __func__, __LINE__);
		return -1;
	}
	return 0;
}
