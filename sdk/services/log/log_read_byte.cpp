/*
 * Reads exactly count bytes from fd, going on after EINTR and after short reads.
 */
#include <errno.h>
#include <unistd.h>

#include "zepa_log.h"

int ZEPALogReadByte(int fd, void *pBuf, int count)
{
	if (pBuf == NULL || count < 0)
		return -1;
	char *p = static_cast<char *>(pBuf);
	int done = 0;
	while (done < count) {
		ssize_t rc = read(fd, p + done, static_cast<size_t>(count - done));
		if (rc < 0 && errno == EINTR)
			continue;
		// End of file before count bytes also gives -1.
		if (rc <= 0)
			return -1;
		done += static_cast<int>(rc);
	}
	return count;
}
