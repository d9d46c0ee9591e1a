/*
 * Appends a record to the log of a class from 1 to 8 after setting the shared limit gLimit. If the
 * configuration file is missing, it is written with defaults and the class default is used.
 * Otherwise the class's size key is used. A limit from either source goes to ZEPALogChangeSize
 * with the class's change value. A failed key lookup falls back to the default without that call.
 */
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <syslog.h>

#include "log_private.h"
#include "molb_file.h"
#include "zepa_log.h"

namespace {

/* The size key is read into a buffer of this size, as the other writers do. */
constexpr int kSizeValueSize = 11;

// strtol clamped to the int range: "9999999999", the longest text the 11-byte buffer holds, gives
// INT_MAX, and text with no leading digits gives 0.
int ParseLimit(const char *szValue)
{
	long value = strtol(szValue, NULL, 10);
	if (value > INT_MAX)
		return INT_MAX;
	if (value < INT_MIN)
		return INT_MIN;
	return static_cast<int>(value);
}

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
	struct stat st;
	if (stat(ZEPA_LOG_CONF, &st) != 0) {
		if (ZEPALogConfWriteDefault() != 0)
			return -1;
		zepalog::gLimit = row->defaultLimit;
		ZEPALogChangeSize(zepalog::gLimit, row->change);
	} else {
		if (row->change != ZEPA_LOG_CLASS_SYS)
			syslog(LOG_INFO, "ZEPA : log file %s opened", ZEPA_LOG_CONF);
		char szSize[kSizeValueSize] = {};
		int32_t rc = MOLBFileGetKeyValue(ZEPA_LOG_CONF, row->szSizeKey, szSize, sizeof szSize, 0);
		// Only a positive lookup result takes the limit from the file.
		if (rc > 0) {
			zepalog::gLimit = ParseLimit(szSize);
			ZEPALogChangeSize(zepalog::gLimit, row->change);
		} else {
			zepalog::gLimit = row->defaultLimit;
		}
	}
	char szPath[PATH_MAX];
	// The record goes to the path ConfiguredPath gives for this class's row, with each text passed
	// through Stored.
	zepalog::ConfiguredPath(*row, szPath, sizeof szPath);
	return ZEPALogWriteRecord(szPath, level, eventId, Stored(szText1), Stored(szText2),
	                          Stored(szText3), Stored(szText4)) < 0 ? -1 : 0;
}
