#include <errno.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bdb_private.h"

int BDbRemovePath(const char *szPath)
{
	if (unlink(szPath) == 0 || errno == ENOENT)
		return 0;
	struct stat st;
	if (lstat(szPath, &st) != 0 || !S_ISDIR(st.st_mode))
		return -1;
	/* A directory anyone may have made at a fixed name in /tmp: moved aside, never
	 * emptied, so nothing of its contents is followed or lost. */
	static constexpr char kChars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
	for (int attempt = 0; attempt < 100; attempt++) {
		unsigned char random[8];
		if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
			return -1;
		char aside[4096];
		int n = snprintf(aside, sizeof aside, "%s.stale.", szPath);
		if (n < 0 || static_cast<size_t>(n) + sizeof random >= sizeof aside) {
			errno = ENAMETOOLONG;
			return -1;
		}
		for (size_t i = 0; i < sizeof random; i++)
			aside[n + i] = kChars[random[i] % (sizeof kChars - 1)];
		aside[n + sizeof random] = '\0';
		struct stat taken;
		if (lstat(aside, &taken) == 0 || errno != ENOENT)
			continue;
		if (rename(szPath, aside) == 0)
			return 0;
		if (errno != EEXIST && errno != ENOTEMPTY && errno != EISDIR && errno != ENOTDIR)
			return -1;
	}
	errno = EEXIST;
	return -1;
}
