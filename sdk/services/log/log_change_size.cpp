#include <syslog.h>

#include "log_private.h"
#include "zepa_log.h"

int ZEPALogChangeSize(int newLimit, int logClass)
{
	const zepalog::LogClass *row = zepalog::FindChangeClass(logClass);
	if (row == NULL) {
		syslog(LOG_ERR, "ZEPALogChangeSize : logclass %d error", logClass);
		return -1;
	}
	/* The log that is written: the configured path, or the default one. */
	zepalog::ConfValues conf;
	zepalog::ReadConf(*row, conf);
	return zepalog::ChangeSizeAt(newLimit, conf.szPath);
}
