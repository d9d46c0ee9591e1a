#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "error_state.h"
#include "file_rewrite.h"

namespace molb {

TempFile::~TempFile()
{
	int savedErrno = errno;
	if (name_[0] != '\0' && !renamed_)
		unlink(name_);
	if (lockFd_ >= 0)
		close(lockFd_);
	errno = savedErrno;
}

int TempFile::Create(const char *szPath, uid_t owner, FILE *&out)
{
	char name[sizeof name_] = {};
	int n = snprintf(name, sizeof name, "%s.XXXXXX", szPath);
	if (n < 0 || static_cast<size_t>(n) >= sizeof name) {
		errno = ENAMETOOLONG;
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return -1;
	}
	RemoveStaleTemporaries(szPath, owner);
	/* 0600 holds until the copy takes its final mode. */
	int fd = MakeTempFile(name);
	if (fd < 0) {
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return -1;
	}
	memcpy(name_, name, sizeof name_);
	lockFd_ = fd;
	int outFd = -1;
	if ((outFd = fcntl(fd, F_DUPFD_CLOEXEC, 0)) < 0 || (out = fdopen(outFd, "w")) == nullptr) {
		int savedErrno = errno;
		if (outFd >= 0)
			close(outFd);
		errno = savedErrno;
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return -1;
	}
	return 0;
}

int TempFile::RenameOver(const char *szPath)
{
	if (rename(name_, szPath) != 0) {
		MOLB_SET_ERROR(MOLB_ERR_RENAME);
		return -1;
	}
	renamed_ = true;
	if (SyncParentDir(szPath) != 0) {
		MOLB_SET_ERROR(MOLB_ERR_WRITE);
		return -1;
	}
	return 0;
}

} // namespace molb
