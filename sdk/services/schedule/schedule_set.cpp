#include <string.h>
#include <syslog.h>

#include "error_state.h"
#include "molb_error.h"
#include "schedule_private.h"
#include "zepa_schedule.h"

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
