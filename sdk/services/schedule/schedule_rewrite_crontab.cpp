/*
 * Replaces, removes or appends the crontab line that matches a key, in two passes over one
 * FileRewrite: a search, then a copy that Commit installs.
 */
#include "error_state.h"
#include "file_rewrite.h"
#include "molb_error.h"
#include "molb_file.h"
#include "schedule_private.h"

namespace schedule {

int RewriteCrontab(const char *szKey, const char *szLine)
{
	molb::FileRewrite rw(kCrontab);
	if (rw.Open() != 0)
		return -1;
	bool found = false;
	// A NULL key skips the search, so szLine is only appended.
	while (!found && szKey != NULL && rw.NextLine()) {
		int match = MOLBFileLineMatch(rw.Line().Text(), szKey, 0);
		if (match < 0)
			return -1;
		found = match == 1;
	}
	if (rw.CheckEnd(MOLB_ERR_READ) != 0)
		return -1;
	// With nothing to remove, the crontab is left unwritten; 0 tells this apart from 1 for a
	// rewrite.
	if (!found && szLine == NULL) {
		MOLB_SET_ERROR(MOLB_ERR_NOT_FOUND);
		return 0;
	}
	if (rw.Begin() != 0)
		return -1;
	bool done = false, ended = true;
	while (rw.NextLine()) {
		molb::LineReader &line = rw.Line();
		// Only the first matching line is replaced or, with a NULL szLine, dropped; later matches
		// are copied.
		if (found && !done && MOLBFileLineMatch(line.Text(), szKey, 0) == 1) {
			done = true;
			if (szLine != NULL && rw.WriteLine(szLine) != 0)
				return -1;
			if (szLine != NULL)
				ended = true;
			continue;
		}
		if (rw.CopyLine() != 0)
			return -1;
		ended = line.LastEnded();
	}
	if (rw.CheckEnd(MOLB_ERR_READ) != 0)
		return -1;
	/* cron ignores a crontab whose last line has no line end, its system lines and all */
	if (!ended && rw.Write("\n") != 0)
		return -1;
	if (!done && szLine != NULL && rw.WriteLine(szLine) != 0)
		return -1;
	if (rw.Commit() != 0)
		return -1;
	return 1;
}

} // namespace schedule
