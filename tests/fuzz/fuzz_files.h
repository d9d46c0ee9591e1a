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

#include <algorithm>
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

// An input made of a name and a file: the name is the first line, cut at a NUL and to
// 64 bytes; the file is the rest. An input without a line end is all file.
struct NameAndFile {
	std::string name;
	std::string_view file;
};

inline NameAndFile SplitNameAndFile(std::string_view input)
{
	size_t nl = input.find('\n');
	if (nl == std::string_view::npos)
		return {std::string(), input};
	std::string name(input.substr(0, std::min<size_t>(nl, 64)));
	name.resize(strlen(name.c_str()));
	return {name, input.substr(nl + 1)};
}

} // namespace fuzz

#endif
