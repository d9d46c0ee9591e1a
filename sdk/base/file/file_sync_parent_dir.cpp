/*
 * Fsyncs the folder holding a path so that changes to its entries reach the disk; -1 when the
 * folder cannot be opened or synced.
 */
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "fault_sim.h"
#include "file_rewrite.h"

namespace molb {

int SyncParentDir(const char *szPath)
{
	std::string dirPath, base;
	SplitPath(szPath, dirPath, base);
	int fd = open(dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0)
		return -1;
	int rc = MOLB_FAULT(MOLB_FAULT_DIR_FSYNC) || fsync(fd) != 0 ? -1 : 0;
	// close must not overwrite the errno of a failed fsync.
	int savedErrno = errno;
	close(fd);
	errno = savedErrno;
	return rc;
}

} // namespace molb
