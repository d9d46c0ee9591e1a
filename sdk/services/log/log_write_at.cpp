/*
 * Writes count bytes at an absolute offset with pwrite, which leaves the descriptor's own offset
 * where it was, retrying only on EINTR.
 */
#include <errno.h>
#include <syslog.h>
#include <unistd.h>

#include "log_private.h"
#include "zepa_log.h"

namespace zepalog {

int WriteAt(int fd, const void *pBytes, int count, int64_t off)
{
	ssize_t rc;
	do
		rc = pwrite(fd, pBytes, static_cast<size_t>(count), static_cast<off_t>(off));
	while (rc < 0 && errno == EINTR);
	if (rc < 0)
		syslog(LOG_ERR, "ZEPALogWriteByte(): write() error!, input count is [%d]", count);
	// A short write returns its smaller count, so callers compare the result against count.
	return static_cast<int>(rc);
}

} // namespace zepalog
