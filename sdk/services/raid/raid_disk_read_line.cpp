#include <stdio.h>
#include <syslog.h>

#include <memory>

#include "error_state.h"
#include "holders.h"
#include "raid_private.h"
#include "zepa_raid.h"

int RaidDiskReadLine(const char *szPath, char *szBuf, int cbBuf)
{
	if (!szPath || !szBuf || cbBuf <= 0) {
		syslog(LOG_DEBUG, "%s:%d parameter error", MOLB_SOURCE, __LINE__);
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	molb::FilePtr file(fopen(szPath, "re"));
	if (!file) {
		syslog(LOG_DEBUG, "%s:%d Failed to fopen %s, errno=%m", MOLB_SOURCE, __LINE__, szPath);
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return -1;
	}
	if (!fgets(szBuf, cbBuf, file.get())) {
		syslog(LOG_DEBUG, "%s:%d Failed to fgets %s, errno=%m", MOLB_SOURCE, __LINE__, szPath);
		MOLB_SET_ERROR(MOLB_ERR_READ);
		return -1;
	}
	return 0;
}
