#include <syslog.h>

#include "log_private.h"
#include "zepa_log.h"

namespace zepalog {

namespace {

constexpr LogClass kManClass = {2, "manlogfile", "manlogfilesize_MAX", ZEPA_LOG_MAN_FILE,
                                65536};

} // namespace

/* The row of a class of ZEPALogChangeSize (1, 2 "man", 3, 5 to 8), else NULL. */
static const LogClass *FindChangeClass(int logClass)
{
	if (logClass == ZEPA_LOG_CHANGE_MAN)
		return &kManClass;
	return FindSetClass(logClass);
}

} // namespace zepalog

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
