#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include "log_private.h"
#include "zepa_log.h"

int ZEPALogCheckHeader(int fd)
{
	char magic[4];
	if (pread(fd, magic, sizeof magic, 0) == sizeof magic &&
	    memcmp(magic, "ZEPA", 4) == 0)
		return 4;
	/* A new or foreign file becomes an empty log; its bytes past the head stay. The magic
	 * goes last, so that a head cut short is rewritten again by the next writer. */
	unsigned char offset[4];
	zepalog::PutLE32(offset, ZEPA_LOG_DATA);
	if (zepalog::WriteAt(fd, offset, 4, ZEPA_LOG_START_AT) < 0) {
		syslog(LOG_ERR, "sdk/zepalog1: line 104");
		return -1;
	}
	if (zepalog::WriteAt(fd, offset, 4, ZEPA_LOG_END_AT) < 0) {
		syslog(LOG_ERR, "sdk/zepalog1: line 110");
		return -1;
	}
	fsync(fd);
	if (zepalog::WriteAt(fd, "ZEPA", 4, 0) < 0) {
		syslog(LOG_ERR, "sdk/zepalog1: line 99");
		return -1;
	}
	return 12;
}
