#include <syslog.h>

#include "error_state.h"
#include "molb_error.h"
#include "schedule_private.h"
#include "zepa_schedule.h"

int ZEPAScheduleRemove(const char *szCommand)
{
	/* An empty command would remove the crontab's first line, whatever it holds. */
	if (szCommand == NULL || !schedule::IsKey(szCommand)) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	if (ZEPACrontabUpdate(szCommand, NULL) != 0) {
		syslog(LOG_ERR, "%s(%d): fail to remove schedule to /etc/crontab", __func__, __LINE__);
		return -1;
	}
	return 0;
}
