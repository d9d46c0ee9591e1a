#include <limits.h>

#include "error_state.h"
#include "file_rewrite.h"
#include "molb_file.h"

int32_t MOLBFileReplaceSubStr(const char *szPath, const char *szOld, const char *szNew)
{
	if (szPath == NULL || szOld == NULL || szNew == NULL || szOld[0] == '\0' ||
	    molb::HasLineBreak(szNew)) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	molb::FileRewrite rw(szPath);
	if (rw.Open() != 0 || rw.Begin() != 0)
		return -1;
	const std::string_view oldText(szOld), newText(szNew);
	int64_t count = 0;
	while (rw.NextLine()) {
		/* The whole line, NUL bytes included; what a replacement wrote is never
		 * searched again. */
		std::string_view line(rw.Line().Data(), rw.Line().Length());
		size_t pos = 0, hit;
		while ((hit = line.find(oldText, pos)) != std::string_view::npos) {
			if (rw.Write(line.substr(pos, hit - pos)) != 0 || rw.Write(newText) != 0)
				return -1;
			pos = hit + oldText.size();
			count++;
		}
		if (rw.Write(line.substr(pos)) != 0)
			return -1;
	}
	/* The text may stand after a failed read: that is no "not found". */
	if (rw.CheckEnd(MOLB_ERR_READ) != 0)
		return -1;
	if (count == 0) {
		MOLB_SET_ERROR(MOLB_ERR_NOT_FOUND);
		return 0;
	}
	if (count > INT32_MAX) {
		MOLB_SET_ERROR(MOLB_ERR_BUFFER_SMALL);
		return -1;
	}
	if (rw.Commit() != 0)
		return -1;
	return static_cast<int32_t>(count);
}
