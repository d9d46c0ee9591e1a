/*
 * Looks up the row of a ZEPALogSetByClass class in a table indexed by class number, where classes
 * without a row hold a NULL path.
 */
#include "log_private.h"
#include "zepa_log.h"

namespace zepalog {

namespace {

/* Index by class of ZEPALogSetByClass; NULL path for the classes it refuses. */
constexpr LogClass kSetClasses[] = {
	{0, nullptr, nullptr, nullptr, 0},
	{1, "syslogfile", "syslogfilesize_MAX", ZEPA_LOG_SYS_FILE, 131072},
	{1, "syslogfile", "syslogfilesize_MAX", ZEPA_LOG_SYS_FILE, 131072},
	{3, "connlogfile", "connlogfilesize_MAX", ZEPA_LOG_CONN_FILE, 65536},
	{0, nullptr, nullptr, nullptr, 0},
	{5, "bkplogfile", "bkplogfilesize_MAX", ZEPA_LOG_BKP_FILE, 65536},
	{6, "copylogfile", "copylogfilesize_MAX", ZEPA_LOG_COPY_FILE, 65536},
	{7, "netbkplogfile", "netbkplogfilesize_MAX", ZEPA_LOG_NETBKP_FILE, 65536},
	{8, "surlogfile", "surlogfilesize_MAX", ZEPA_LOG_SUR_FILE, 65536},
};

} // namespace

const LogClass *FindSetClass(int logClass)
{
	// Classes outside 1 to 8 and the empty rows of 0 and 4 give NULL; classes 1 and 2 give two
	// rows with the same keys and path.
	if (logClass < 1 || logClass > 8 || kSetClasses[logClass].szPath == nullptr)
		return nullptr;
	return &kSetClasses[logClass];
}

} // namespace zepalog
