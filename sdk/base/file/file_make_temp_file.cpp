/*
 * Creates a temporary from a template ending in "XXXXXX". It fills the six places from getrandom
 * and lets CreateLocked make the file exclusive and flocked. On a name clash it draws again, up to
 * 1000 times.
 */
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
		// A draw without a digit, a capital and a small letter is redrawn, so sweeps will
		// recognise the name.
		if (!IsTempSuffix(std::string_view(suffix, 6)))
			continue;
		int fd = CreateLocked(szTemplate);
		if (fd >= 0)
			return fd;
		if (errno != EEXIST)
			return -1;
	}
	errno = EEXIST;
	return -1;
}

} // namespace molb
