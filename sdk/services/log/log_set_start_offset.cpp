#include <syslog.h>
#include <unistd.h>

#include "log_private.h"
#include "zepa_log.h"

int ZEPALogSetStartOffset(int fd, int offset)
{
	unsigned char bytes[4];
	zepalog::PutLE32(bytes, static_cast<uint32_t>(offset));
	int rc = zepalog::WriteAt(fd, bytes, sizeof bytes, ZEPA_LOG_START_AT);
	if (rc < 0)
		syslog(LOG_ERR, "sdk/zepalog1: line 160");
	/* Synced either way: the records it drops must not come back after a power cut. */
	fsync(fd);
	return rc;
}
