/*
 * Creates a new file exclusively and returns it locked, but only if the name still refers to that
 * file once the lock is held.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_rewrite.h"

namespace molb {

int CreateLocked(const char *szName)
{
	int fd = open(szName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
	if (fd < 0)
		return -1;
	struct stat opened, named;
	// The name may be removed or replaced while the lock is being taken, so the device and inode
	// of the open file are compared with what the name points to now; any failure is reported as
	// EEXIST.
	if (flock(fd, LOCK_EX) == 0 && fstat(fd, &opened) == 0 && lstat(szName, &named) == 0 &&
	    named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
		return fd;
	close(fd);
	errno = EEXIST;
	return -1;
}

} // namespace molb
