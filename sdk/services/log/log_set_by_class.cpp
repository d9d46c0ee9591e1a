#include <sys/stat.h>
#include <syslog.h>

#include "log_private.h"
#include "zepa_log.h"

namespace {

/* An absent text is stored empty, an empty one as one blank. */
const char *Stored(const char *szText)
{
	if (szText == NULL)
		return "";
	return szText[0] == '\0' ? " " : szText;
}

} // namespace

int ZEPALogSetByClass(int logClass, int level, uint32_t eventId, const char *szText1,
                      const char *szText2, const char *szText3, const char *szText4)
{
	if (logClass < 1 || logClass > 8) {
		syslog(LOG_ERR, "logclass error!");
		return -1;
	}
	const zepalog::LogClass *row = zepalog::FindSetClass(logClass);
	if (row == NULL)
		return -1;
	zepalog::ConfValues conf;
	struct stat st;
	bool trim = true;
	if (stat(ZEPA_LOG_CONF, &st) != 0) {
		if (ZEPALogConfWriteDefault() != 0)
			return -1;
		zepalog::gLimit = row->defaultLimit;
		zepalog::ReadConf(*row, conf);
	} else {
		if (row->change != ZEPA_LOG_CLASS_SYS)
			syslog(LOG_INFO, "ZEPA : log file %s opened", ZEPA_LOG_CONF);
		zepalog::ReadConfCached(st, logClass, conf);
		/* A size that is not one (a typo) counts as no size: the default, and no trim. */
		trim = conf.limit > 0;
		zepalog::gLimit = trim ? conf.limit : row->defaultLimit;
	}
	const int limit = zepalog::gLimit;
	return zepalog::AppendRecord(conf.szPath, trim ? &limit : NULL, level, eventId,
	                             Stored(szText1), Stored(szText2), Stored(szText3),
	                             Stored(szText4)) < 0 ? -1 : 0;
}
