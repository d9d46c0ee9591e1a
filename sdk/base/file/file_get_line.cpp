/*
 * Finds a line by key under the line-find flags and copies it, without its line end, into the
 * caller's buffer. SearchLines walks the file, and the callback reports each match's length plus
 * one.
 */
#include <string.h>

#include "error_state.h"
#include "file_line_find.h"
#include "file_rewrite.h"
#include "molb_file.h"

int32_t MOLBFileGetLine(const char *szPath, const char *szKey, char *szBuf, int32_t cbBuf,
                        int32_t flags)
{
	if (szPath == NULL || szKey == NULL || szBuf == NULL || cbBuf <= 0 || flags < 0) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	molb::FilePtr file(molb::OpenToRead(szPath));
	if (!file) {
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return -1;
	}
	molb::LineFinder finder;
	if (finder.Init(szKey, flags) != 0)
		return -1;
	return molb::SearchLines(
		file.get(), (flags & OP_FIND_LAST) != 0, cbBuf,
		[&](molb::LineReader &reader, int64_t &result) {
			int match = finder.Match(reader.Text());
			// A finder error (-1) stops the search; 0 lets it go on to the next line.
			if (match <= 0)
				return match < 0 ? -1 : 0;
			// The buffer is zeroed at every match, so under OP_FIND_LAST a shorter later line
			// leaves no tail of an earlier one, and the copy needs no terminator of its own.
			memset(szBuf, 0, static_cast<size_t>(cbBuf));
			std::string_view line = reader.View();
			if (!line.empty() && line.back() == '\n')
				line.remove_suffix(1);
			result = static_cast<int64_t>(line.size()) + 1;
			// The line "ab\n" gives result 3, and it is copied only when cbBuf is at least 3.
			if (result <= cbBuf)
				memcpy(szBuf, line.data(), line.size());
			return 1;
		});
}
