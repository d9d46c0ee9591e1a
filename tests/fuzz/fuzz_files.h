// What the file fuzz targets share: a failed expectation ends the run as a crash, and
// the fuzzed file is laid and read back byte for byte.
#ifndef ZEPA_FUZZ_FILES_H
#define ZEPA_FUZZ_FILES_H

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <string_view>

namespace fuzz {

inline void Check(bool ok, const char *what)
{
	if (!ok) {
		fprintf(stderr, "fuzz: %s\n", what);
		abort();
	}
}

inline void Lay(const char *path, std::string_view text)
{
	int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
	Check(fd >= 0 && write(fd, text.data(), text.size()) == (ssize_t)text.size() && close(fd) == 0,
	      "cannot lay the file");
}

inline std::string Read(const char *path)
{
	std::string text;
	FILE *f = fopen(path, "r");
	Check(f != nullptr, "file gone");
	char buf[4096];
	size_t n;
	while ((n = fread(buf, 1, sizeof buf, f)) > 0)
		text.append(buf, n);
	fclose(f);
	return text;
}

// A rewrite leaves the fuzzed file alone in its directory: no temporary beside it.
inline void CheckAlone(const char *dir)
{
	DIR *d = opendir(dir);
	Check(d != nullptr, "no directory");
	int n = 0;
	while (dirent *e = readdir(d))
		if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
			n++;
	closedir(d);
	Check(n == 1, "a temporary was left");
}

} // namespace fuzz

#endif
