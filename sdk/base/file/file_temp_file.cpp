/*
 * TempFile creates the temporary a rewrite writes, at a fixed name or as path.XXXXXX, and renames
 * it over the target. Create keeps the creating descriptor as lockFd_ and gives the caller a stdio
 * stream on a duplicate of it. The destructor unlinks a temporary never renamed and closes
 * lockFd_.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "error_state.h"
#include "fault_sim.h"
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

int TempFile::Create(const char *szPath, const char *szFixedName, uid_t owner, FILE *&out)
{
	char name[sizeof name_] = {};
	int n = szFixedName ? snprintf(name, sizeof name, "%s", szFixedName)
	                    : snprintf(name, sizeof name, "%s.XXXXXX", szPath);
	if (n < 0 || static_cast<size_t>(n) >= sizeof name) {
		errno = ENAMETOOLONG;
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return -1;
	}
	/* 0600 holds until the copy takes its final mode. */
	int fd = -1;
	if (szFixedName) {
		int savedErrno = errno;
		// A stale leftover at the fixed name is cleared first; errno from that attempt is
		// discarded.
		RemoveIfStale(AT_FDCWD, name, owner);
		errno = savedErrno;
		fd = CreateLocked(name);
	} else {
		RemoveStaleTemporaries(szPath, owner);
		fd = MakeTempFile(name);
	}
	if (fd < 0) {
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return -1;
	}
	memcpy(name_, name, sizeof name_);
	lockFd_ = fd;
	int outFd = -1;
	// The stream gets its own descriptor, so closing it leaves lockFd_ open.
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

int TempFile::RenameOver(const char *szPath, bool fNoReplace)
{
	int rc = MOLB_FAULT(MOLB_FAULT_RENAME) ? -1 : RenameStaged(name_, szPath, fNoReplace);
	if (rc == -1) {
		const int savedErrno = errno;
		MOLB_SET_ERROR(MOLB_ERR_RENAME);
		errno = savedErrno;
		return -1;
	}
	renamed_ = true;
	// A nonzero result other than -1 means the file is in place but a later step failed, which is
	// reported as a write error.
	if (rc != 0) {
		MOLB_SET_ERROR(MOLB_ERR_WRITE);
		return -1;
	}
	return 0;
}

} // namespace molb
