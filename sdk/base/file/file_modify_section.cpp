#include <string.h>

#include "error_state.h"
#include "file_rewrite.h"
#include "file_section.h"
#include "molb_file.h"

int32_t MOLBFileModifySection(const char *szPath, const char *szOldSection,
                              const char *szNewSection, MOLBSZHASH *pPairs,
                              const char *szPairFormat, int32_t mode)
{
	if (!szPath || !szOldSection || mode != MOLB_SECTION_REPLACE) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	std::string text;
	if (molb::RenderSection(szNewSection ? szNewSection : szOldSection, pPairs, szPairFormat,
	                        text) != 0)
		return -1;
	molb::FileRewrite rw(szPath);
	if (rw.Open() != 0 || rw.Begin() != 0)
		return -1;
	/* A rename onto a name another section holds would leave two sections of it. */
	const bool renamed = szNewSection != NULL && strcmp(szNewSection, szOldSection) != 0;
	bool found = false;
	bool taken = false;
	bool inside = false;
	while (rw.NextLine()) {
		molb::LineReader &line = rw.Line();
		if (renamed && MOLBFileMatchSection(line.Data(), molb::LineLength(line), szNewSection) == 1)
			taken = true;
		if (MOLBFileMatchSection(line.Data(), molb::LineLength(line), szOldSection) == 1) {
			found = inside = true;
			if (rw.Write(text) != 0)
				return -1;
			continue;
		}
		/* The old section ends where the reader ends it: at any line that begins with
		 * '['. Inside it only comments survive, after the new pairs. */
		if (molb::EndsSection(line.Data(), line.Length()))
			inside = false;
		else if (inside && line.Data()[0] != '#' && line.Data()[0] != ';')
			continue;
		if (rw.CopyLine() != 0)
			return -1;
	}
	if (rw.CheckEnd(MOLB_ERR_READ) != 0)
		return -1;
	if (!found) {
		/* Nothing to change: the file stays as it is, the copy is dropped. */
		MOLB_SET_ERROR(MOLB_ERR_NOT_FOUND);
		return 0;
	}
	/* Refused as an add of a name that exists is: 0, nothing written, no code. */
	if (taken)
		return 0;
	return rw.Commit() == 0 ? 1 : -1;
}
