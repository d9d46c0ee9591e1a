/*
 * Reads the end offset kept at ZEPA_LOG_END_AT; -1 when unreadable or too large.
 */
#include "log_private.h"
#include "zepa_log.h"

int ZEPALogGetEndOffset(int fd)
{
	return zepalog::GetOffset(fd, ZEPA_LOG_END_AT);
}
