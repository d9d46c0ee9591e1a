/*
 * Opens an existing path as a stdio stream only when it is a regular file. O_NOFOLLOW refuses a
 * link, O_NONBLOCK keeps a FIFO from blocking the open, and fstat rejects the rest.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_rewrite.h"

namespace molb {

FILE *OpenRegular(const char *szPath, int flags, const char *szMode)
{
	int fd = open(szPath, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0)
		return nullptr;
	struct stat st;
	int err = 0;
	if (fstat(fd, &st) != 0)
		err = errno;
	else if (!S_ISREG(st.st_mode))
		err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
	if (err != 0) {
		close(fd);
		errno = err;
		return nullptr;
	}
	FILE *f = fdopen(fd, szMode);
	if (f == nullptr) {
		int err = errno;
		close(fd);
		errno = err;
	}
	return f;
}

} // namespace molb
