#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "file_rewrite.h"

namespace molb {

int MakeTempFile(char *szTemplate)
{
	static constexpr char kChars[] =
		"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
	size_t len = strlen(szTemplate);
	if (len < 6 || strcmp(szTemplate + len - 6, "XXXXXX") != 0) {
		errno = EINVAL;
		return -1;
	}
	char *suffix = szTemplate + len - 6;
	for (int attempt = 0; attempt < 1000; attempt++) {
		unsigned char random[6];
		if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
			return -1;
		for (size_t i = 0; i < sizeof random; i++)
			suffix[i] = kChars[random[i] % (sizeof kChars - 1)];
		if (!IsTempSuffix(std::string_view(suffix, 6)))
			continue;
		int fd = open(szTemplate, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
		if (fd < 0) {
			if (errno != EEXIST)
				return -1;
			continue;
		}
		/* Until it is locked, another rewrite may take it for debris and remove it: it
		 * is ours only if the name still holds it once the lock is taken. */
		struct stat opened, named;
		if (flock(fd, LOCK_EX) == 0 && fstat(fd, &opened) == 0 &&
		    lstat(szTemplate, &named) == 0 && named.st_dev == opened.st_dev &&
		    named.st_ino == opened.st_ino)
			return fd;
		close(fd);
	}
	errno = EEXIST;
	return -1;
}

} // namespace molb
