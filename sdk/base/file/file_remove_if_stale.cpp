/*
 * Deletes one temporary left by a killed rewrite. It must be a regular, single-link file owned by
 * this process or by owner, reopened as the same inode, that flocks without waiting; a live
 * rewrite holds that lock.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_rewrite.h"

namespace molb {

void RemoveIfStale(int dfd, const char *szName, uid_t owner)
{
	struct stat st;
	if (fstatat(dfd, szName, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
	    st.st_nlink != 1 || (st.st_uid != geteuid() && st.st_uid != owner))
		return;
	int fd = openat(dfd, szName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0)
		return;
	struct stat opened;
	/* A rewrite that still runs holds its temporary's lock. */
	if (fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino &&
	    flock(fd, LOCK_EX | LOCK_NB) == 0)
		unlinkat(dfd, szName, 0);
	close(fd);
}

} // namespace molb
