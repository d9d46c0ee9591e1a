/*
 * Makes a path's directory entry durable by fsyncing its folder: the text before the last slash,
 * "/" for "/x", "." for a bare name; -1 when that folder name does not fit.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "file_txn.h"

namespace molb {
namespace txn_detail {

int SyncFolder(const char *szPath)
{
	char dir[4096];
	const char *slash = strrchr(szPath, '/');
	if (slash == nullptr)
		snprintf(dir, sizeof dir, ".");
	else if (slash == szPath)
		snprintf(dir, sizeof dir, "/");
	else if (snprintf(dir, sizeof dir, "%.*s", static_cast<int>(slash - szPath), szPath) >=
	         static_cast<int>(sizeof dir))
		return -1;
	int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0)
		return -1;
	int rc = fsync(fd);
	int err = errno;
	close(fd);
	// close may overwrite errno, so fsync's errno is put back for the caller.
	errno = err;
	return rc;
}

} // namespace txn_detail
} // namespace molb
