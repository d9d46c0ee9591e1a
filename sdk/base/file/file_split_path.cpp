/*
 * Splits a path at its last slash into folder and name; "a/b" gives "a" and "b", "x" gives "." and
 * "/x" gives "/".
 */
#include <string>
#include <string_view>

#include "file_rewrite.h"

namespace molb {

void SplitPath(const char *szPath, std::string &dir, std::string &name)
{
	std::string_view path(szPath);
	size_t slash = path.rfind('/');
	if (slash == std::string_view::npos) {
		dir = ".";
		name = path;
	} else {
		dir = slash == 0 ? "/" : std::string(path.substr(0, slash));
		name = path.substr(slash + 1);
	}
}

} // namespace molb
