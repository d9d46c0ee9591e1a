/*
 * Reads the start offset kept at ZEPA_LOG_START_AT; -1 when unreadable or too large.
 */
#include "log_private.h"
#include "zepa_log.h"

int ZEPALogGetStartOffset(int fd)
{
	return zepalog::GetOffset(fd, ZEPA_LOG_START_AT);
}
