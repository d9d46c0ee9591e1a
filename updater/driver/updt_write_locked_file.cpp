#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "updater.h"

namespace {

// The status files lie in /tmp, where anyone may have put something first: only a plain
// file of root's own with no other name is written; a symlink is never followed, and a
// FIFO or device never opened for long enough to block.
int OpenStatusFile(const char *szPath)
{
	int fd = open(szPath, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
	bool created = false;
	if (fd < 0 && errno == ENOENT) {
		fd = open(szPath, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
		created = fd >= 0;
	}
	if (fd < 0)
		return -1;
	struct stat st;
	// Readable by the pages that poll it, writable by root alone whatever the umask: a
	// user who could write it could show a finished update while the flash is written.
	if ((created && fchmod(fd, 0644) != 0) || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
	    st.st_nlink != 1 ||
	    (st.st_uid != 0 && st.st_uid != geteuid()) ||
	    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
		close(fd);
		return -1;
	}
	return fd;
}

} // namespace

int UPDTWriteLockedFile(const char *szPath, const char *szText, int retry)
{
	// Written in place: the reader polls the file and must never see it empty.
	int fd = OpenStatusFile(szPath);
	if (fd < 0)
		return -1;
	FILE *file = fdopen(fd, "r+");
	if (file == nullptr) {
		close(fd);
		return -1;
	}
	int tries = retry ? 20 : 1;
	bool locked = false;
	for (int i = 0; i < tries && !locked; i++) {
		locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
		if (!locked && retry)
			usleep(337);
	}
	if (!locked) {
		fclose(file);
		return -2;
	}
	// Flushed before the unlock, so that the text reaches the file while the lock holds.
	int result = (fputs(szText, file) == EOF || fflush(file) != 0) ? -3 : 0;
	flock(fd, LOCK_UN);
	if (fclose(file) != 0)
		result = -3;
	return result;
}
