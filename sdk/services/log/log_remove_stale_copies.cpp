/*
 * Passes entries of a log's directory named by its base name plus a digits-dash-digits suffix to
 * molb::RemoveIfStale with the effective uid.
 */
#include <dirent.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "file_rewrite.h"
#include "log_private.h"

namespace zepalog {

namespace {

/* "PID-N" in decimal, as ZEPALogTempName makes it. */
bool IsCopySuffix(std::string_view s)
{
	size_t dash = s.find('-');
	// Digits must stand on both sides of the first dash; any second dash fails as a non-digit.
	if (dash == 0 || dash == std::string_view::npos || dash + 1 == s.size())
		return false;
	for (size_t i = 0; i < s.size(); i++)
		if (i != dash && (s[i] < '0' || s[i] > '9'))
			return false;
	return true;
}

} // namespace

void RemoveStaleCopies(const char *szPath)
{
	std::string dirPath, base;
	molb::SplitPath(szPath, dirPath, base);
	DIR *dir = base.empty() ? nullptr : opendir(dirPath.c_str());
	if (dir == nullptr)
		return;
	while (struct dirent *e = readdir(dir)) {
		std::string_view name(e->d_name);
		// For base "a.log", "a.log12-3" passes and "a.log-3" fails.
		if (name.size() > base.size() && name.compare(0, base.size(), base) == 0 &&
		    IsCopySuffix(name.substr(base.size())))
			molb::RemoveIfStale(dirfd(dir), e->d_name, geteuid());
	}
	closedir(dir);
}

} // namespace zepalog
