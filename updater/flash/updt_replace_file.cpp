#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <syslog.h>
#include <unistd.h>

#include "mtd_private.h"
#include "patch_private.h"

namespace {

bool SyncDirectoryOf(const std::string &path)
{
	size_t slash = path.rfind('/');
	std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
	MtdFd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
	return fd >= 0 && fsync(fd) == 0;
}

} // namespace

bool UPDTReplaceFile(const char *func, const std::string &path, const std::string &text)
{
	std::string temp = path + ".tmp";
	bool ok;
	{
		unlink(temp.c_str());
		MtdFd fd(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
		ok = fd >= 0 && write(fd, text.data(), text.size()) == (ssize_t)text.size() && fsync(fd) == 0;
	}
	// Once renamed the record must survive a power cut, or the next run misreads the flash.
	ok = ok && rename(temp.c_str(), path.c_str()) == 0 && SyncDirectoryOf(path);
	if (!ok) {
		syslog(LOG_ERR, "%s(%d): cannot write [%s], errno = %d", func, __LINE__, path.c_str(), errno);
		unlink(temp.c_str());
	}
	return ok;
}

bool UPDTRemoveFile(const char *func, const std::string &path)
{
	if ((unlink(path.c_str()) != 0 && errno != ENOENT) || !SyncDirectoryOf(path)) {
		syslog(LOG_ERR, "%s(%d): cannot remove [%s], errno = %d", func, __LINE__, path.c_str(), errno);
		return false;
	}
	return true;
}
