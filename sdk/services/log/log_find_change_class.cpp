/*
 * Maps a change class to its row: ZEPA_LOG_CHANGE_MAN gets its own row here, any other class the
 * ZEPALogSetByClass row.
 */
#include "log_private.h"
#include "zepa_log.h"

namespace zepalog {

namespace {

constexpr LogClass kManClass = {2, "manlogfile", "manlogfilesize_MAX", "/var/log/zepaman1.log",
                                65536};

} // namespace

const LogClass *FindChangeClass(int logClass)
{
	if (logClass == ZEPA_LOG_CHANGE_MAN)
		return &kManClass;
	return FindSetClass(logClass);
}

} // namespace zepalog
