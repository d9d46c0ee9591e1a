#include <syslog.h>

#include <string>

#include "error_state.h"
#include "molb_error.h"
#include "molb_file.h"
#include "schedule_private.h"
#include "zepa_schedule.h"

int ZEPAScheduleGet(const char *szCommand, PZEPASCHEDULE pSchedule)
{
	if (szCommand == NULL || pSchedule == NULL || !schedule::IsKey(szCommand)) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	char szLine[schedule::kLineSize];
	std::string key;
	int rc = schedule::FindLine(szCommand, key);
	if (rc > 0)
		rc = MOLBFileGetLine(schedule::kCrontab, key.c_str(), szLine, sizeof szLine, 0);
	if (rc < 0) {
		syslog(LOG_ERR, "%s(%d): fail to get schedule line from /etc/crontab", __func__, __LINE__);
		return -1;
	}
	if (rc == 0)
		return 0;
	return schedule::ParseLine(szLine, pSchedule);
}
