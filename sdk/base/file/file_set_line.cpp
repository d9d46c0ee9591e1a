/*
 * Replaces or deletes one line matched by key, rewriting the file through FileRewrite in two
 * passes. The first pass finds the target line number, and the second copies every other line and
 * writes szText, or nothing, in its place.
 */
#include "error_state.h"
#include "file_line_find.h"
#include "file_rewrite.h"
#include "molb_file.h"

int32_t MOLBFileSetLine(const char *szPath, const char *szKey, const char *szText, int32_t flags)
{
	if (szPath == NULL || szKey == NULL || flags < 0 ||
	    (szText != NULL && molb::HasLineBreak(szText))) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	molb::FileRewrite rw(szPath);
	if (rw.Open("r", molb::FileRewrite::kMissingCreates) != 0)
		return -1;
	// A file just created gets szText as its only line and counts as success.
	if (rw.Created()) {
		if (rw.Begin() != 0 || (szText != NULL && rw.WriteLine(szText) != 0) ||
		    rw.Commit() != 0)
			return -1;
		return 1;
	}

	/* First pass: which line changes. */
	molb::LineFinder finder;
	if (finder.Init(szKey, flags) != 0)
		return -1;
	int64_t lineNo = 0, target = 0;
	while (rw.NextLine()) {
		lineNo++;
		int match = finder.Match(rw.Line().Text());
		if (match < 0)
			return -1;
		if (match == 1) {
			target = lineNo;
			// Without OP_FIND_LAST the first match wins; with it the scan goes on, so target ends
			// at the last match.
			if (!(flags & OP_FIND_LAST))
				break;
		}
	}
	if (rw.CheckEnd(MOLB_ERR_READ) != 0)
		return -1;
	if (target == 0) {
		MOLB_SET_ERROR(MOLB_ERR_NOT_FOUND);
		return 0;
	}

	if (rw.Begin() != 0)
		return -1;
	for (lineNo = 1; rw.NextLine(); lineNo++) {
		if (lineNo != target) {
			if (rw.CopyLine() != 0)
				return -1;
		} else if (szText != NULL) {
			if (rw.WriteLine(szText) != 0)
				return -1;
		}
	}
	if (rw.CheckEnd(MOLB_ERR_READ) != 0 || rw.Commit() != 0)
		return -1;
	return 1;
}
