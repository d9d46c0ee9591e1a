/*
 * Sweeps the path's directory for names shaped "NAME.XXXXXX" with an IsTempSuffix suffix and hands
 * each to RemoveIfStale, keeping errno. For "/etc/app.conf", "app.conf.a1B2c3" is checked;
 * "app.conf.backup" is not.
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "file_rewrite.h"

namespace molb {

void RemoveStaleTemporaries(const char *szPath, uid_t owner)
{
	int savedErrno = errno;
	std::string dirPath, base;
	SplitPath(szPath, dirPath, base);
	DIR *dir = base.empty() ? nullptr : opendir(dirPath.c_str());
	if (dir == nullptr) {
		errno = savedErrno;
		return;
	}
	while (struct dirent *e = readdir(dir)) {
		std::string_view name(e->d_name);
		if (name.size() == base.size() + 7 && name.compare(0, base.size(), base) == 0 &&
		    name[base.size()] == '.' && IsTempSuffix(name.substr(base.size() + 1)))
			RemoveIfStale(dirfd(dir), e->d_name, owner);
	}
	closedir(dir);
	errno = savedErrno;
}

} // namespace molb
