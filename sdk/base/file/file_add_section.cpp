#include "error_state.h"
#include "file_rewrite.h"
#include "file_section.h"
#include "molb_file.h"

int32_t ErrMOLBFileAddSection(const char *szPath, const char *szSection, MOLBSZHASH *pPairs,
                              const char *szPairFormat)
{
	if (!szPath || !szSection || !pPairs) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	std::string text;
	if (molb::RenderSection(szSection, pPairs, szPairFormat, text) != 0)
		return -1;
	/* Through a new copy renamed over the file: a section long enough to go out in
	 * several writes is never seen, nor left by a kill, cut short. */
	molb::FileRewrite rw(szPath);
	if (rw.Open() != 0)
		return -1;
	while (rw.NextLine()) {
		molb::LineReader &line = rw.Line();
		if (MOLBFileMatchSection(line.Data(), molb::LineLength(line), szSection) == 1)
			return 0;
	}
	if (rw.CheckEnd(MOLB_ERR_READ) != 0 || rw.Begin() != 0)
		return -1;
	bool any = false;
	while (rw.NextLine()) {
		any = true;
		if (rw.CopyLine() != 0)
			return -1;
	}
	if (rw.CheckEnd(MOLB_ERR_READ) != 0)
		return -1;
	/* The header starts a line of its own. */
	if ((!any || !rw.Line().LastEnded()) && rw.Write("\n") != 0)
		return -1;
	if (rw.Write(text) != 0 || rw.Commit() != 0)
		return -1;
	return 1;
}
