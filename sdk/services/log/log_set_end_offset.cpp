#include <syslog.h>
#include <unistd.h>

#include "log_private.h"
#include "zepa_log.h"

int ZEPALogSetEndOffset(int fd, int offset)
{
	/* The records the new end covers reach the disk before it does. */
	fsync(fd);
	unsigned char bytes[4];
	zepalog::PutLE32(bytes, static_cast<uint32_t>(offset));
	int rc = zepalog::WriteAt(fd, bytes, sizeof bytes, ZEPA_LOG_END_AT);
	if (rc < 0)
		syslog(LOG_ERR, "sdk/zepalog1: line 138");
	return rc;
}
