/*
 * Trims the log at szPath by its bytes over limit, e.g. 70000 bytes over 65536 trims 4464; a
 * missing or small enough file returns 0.
 */
#include <limits.h>
#include <sys/stat.h>
#include <syslog.h>

#include "log_private.h"
#include "zepa_log.h"

namespace zepalog {

int ChangeSizeAt(int limit, const char *szPath)
{
	struct stat st;
	if (stat(szPath, &st) != 0) {
		syslog(LOG_ERR, "ZEPALogChangeSize : logfile %s not existed", szPath);
		return 0;
	}
	int64_t excess = static_cast<int64_t>(st.st_size) - static_cast<int64_t>(limit);
	if (excess <= 0)
		return 0;
	return ZEPALogTrim(excess > INT_MAX ? INT_MAX : static_cast<int>(excess), szPath);
}

} // namespace zepalog
