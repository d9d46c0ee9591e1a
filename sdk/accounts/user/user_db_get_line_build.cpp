// Messages and the error state keep naming the file this operation has always been known by.
#undef MOLB_SOURCE
#define MOLB_SOURCE "user_db_build"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include <string_view>

#include "byte_order.h"
#include "error_state.h"
#include "file_rewrite.h"
#include "molb_proc.h"
#include "molb_unicode.h"
#include "user_db_files.h"

using namespace zepa_user;

// Loads each line of a text file into pFile, keyed by the upper-cased text before the first of
// szSeparators. Lines starting with '#' are skipped. A line with no separator, or with a name that
// cannot be keyed, is logged and skipped rather than failing the build.
static int32_t UserDBGetLineBuildBody(ZEPABDB *pFile, const char *szPath, const char *szSeparators)
{
	if (pFile == NULL || szPath == NULL || szSeparators == NULL) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	molb::FilePtr file(fopen(szPath, "re"));
	if (!file) {
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return -1;
	}
	molb::LineReader reader;
	while (reader.Next(file.get())) {
		std::string line(UserLineText(reader.View()));
		if (!line.empty() && line[0] == '#')
			continue;
		size_t sep = line.find_first_of(szSeparators);
		if (sep == std::string::npos) {
			syslog(LOG_ERR, "%s:%d %s format error, user name = %s", MOLB_SOURCE, __LINE__, szPath,
			       line.c_str());
			continue;
		}
		char key[kNameKeySize];
		// A negative result means out of memory and aborts the build; zero means the name could
		// not be keyed and was already logged.
		int32_t cbKey = UserDBLineKey(std::string_view(line).substr(0, sep), key, szPath, line);
		if (cbKey < 0)
			return -1;
		if (cbKey == 0)
			continue;
		// The value stored is the whole line including its NUL.
		if (ZEPABDbSet(pFile, key, cbKey, line.c_str(), static_cast<int32_t>(line.size()) + 1) != 0)
			return -1;
	}
	// A read error ends the loop just as end of file does, so it is told apart only here.
	if (reader.Failed()) {
		return MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_READ,
		                      "%s:%d Fail to read the end of the file. errno=%d/%m", errno);
	}
	return 0;
}

extern "C" int32_t UserDBGetLineBuild(ZEPABDB *pFile, const char *szPath, const char *szSeparators)
{
	return NoThrow([&] { return UserDBGetLineBuildBody(pFile, szPath, szSeparators); });
}
