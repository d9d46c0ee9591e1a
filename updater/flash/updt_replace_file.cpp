#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "file_rewrite.h"
#include "patch_private.h"

bool UPDTReplaceFile(const char *func, const std::string &path, const std::string &text)
{
	std::string temp = path + ".tmp";
	molb::FileRewrite file(path.c_str(), temp.c_str());
	// The mode the create always gave it.
	mode_t mask = umask(0);
	umask(mask);
	molb::OwnerMode om;
	om.keepOld = false;
	om.mode = 0644 & ~mask;
	// Once renamed the record must survive a power cut, or the next run misreads the flash.
	bool ok = file.Create(om, true, false) == 0 &&
	          write(file.Fd(), text.data(), text.size()) == (ssize_t)text.size() &&
	          file.Finish() == 0 && file.Rename() == 0;
	if (!ok) {
		syslog(LOG_ERR, "%s(%d): cannot write [%s], errno = %d", func, __LINE__, path.c_str(), errno);
		file.Discard();
	}
	return ok;
}

bool UPDTRemoveFile(const char *func, const std::string &path)
{
	if ((unlink(path.c_str()) != 0 && errno != ENOENT) || molb::SyncParentDir(path.c_str()) != 0) {
		syslog(LOG_ERR, "%s(%d): cannot remove [%s], errno = %d", func, __LINE__, path.c_str(), errno);
		return false;
	}
	return true;
}
