/*
 * Writes count bytes at the descriptor's current offset, retrying on EINTR; a null buffer or a
 * negative count gives -1 with nothing written.
 */
#include <errno.h>
#include <syslog.h>
#include <unistd.h>

#include "zepa_log.h"

int ZEPALogWriteByte(int fd, const void *pBytes, int count)
{
	if (pBytes == NULL || count < 0)
		return -1;
	ssize_t rc;
	do
		rc = write(fd, pBytes, static_cast<size_t>(count));
	while (rc < 0 && errno == EINTR);
	if (rc < 0)
		syslog(LOG_ERR, "ZEPALogWriteByte(): write() error!, input count is [%d]", count);
	return static_cast<int>(rc);
}
