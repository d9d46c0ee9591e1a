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
	int dfd = dirfd(dir);
	uid_t self = geteuid();
	while (struct dirent *e = readdir(dir)) {
		std::string_view name(e->d_name);
		if (name.size() != base.size() + 7 || name.compare(0, base.size(), base) != 0 ||
		    name[base.size()] != '.' || !IsTempSuffix(name.substr(base.size() + 1)))
			continue;
		struct stat st;
		if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
		    st.st_nlink != 1 || (st.st_uid != self && st.st_uid != owner))
			continue;
		int fd = openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
		if (fd < 0)
			continue;
		struct stat opened;
		/* A rewrite that still runs holds its temporary's lock. */
		if (fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev &&
		    opened.st_ino == st.st_ino && flock(fd, LOCK_EX | LOCK_NB) == 0)
			unlinkat(dfd, e->d_name, 0);
		close(fd);
	}
	closedir(dir);
	errno = savedErrno;
}

} // namespace molb
