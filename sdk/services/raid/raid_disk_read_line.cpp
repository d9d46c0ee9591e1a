/*
 * Reads the first line of a file into szBuf through fgets, keeping the newline when it fits and
 * cutting at cbBuf-1 bytes; an empty file fails as a read error.
 */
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
		return MOLB_LOG_ERROR(LOG_DEBUG, MOLB_ERR_BAD_PARAM, "%s:%d parameter error");
	}
	molb::FilePtr file(fopen(szPath, "re"));
	if (!file) {
		return MOLB_LOG_ERROR(LOG_DEBUG, MOLB_ERR_OPEN, "%s:%d Failed to fopen %s, errno=%m", szPath);
	}
	if (!fgets(szBuf, cbBuf, file.get())) {
		return MOLB_LOG_ERROR(LOG_DEBUG, MOLB_ERR_READ, "%s:%d Failed to fgets %s, errno=%m", szPath);
	}
	return 0;
}
