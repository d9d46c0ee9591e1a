/*
 * Appends one record to the log at szPath by handing every argument to AppendRecord, with NULL as
 * its limit.
 */
#include <stddef.h>

#include "log_private.h"
#include "zepa_log.h"

int ZEPALogWriteRecord(const char *szPath, int level, uint32_t eventId, const char *szText1,
                       const char *szText2, const char *szText3, const char *szText4)
{
	return zepalog::AppendRecord(szPath, NULL, level, eventId, szText1, szText2, szText3,
	                             szText4);
}
