#include "error_state.h"
#include "file_rewrite.h"
#include "file_section.h"
#include "holders.h"
#include "molb_file.h"
#include "molb_string.h"

namespace {

/* Taken by address: a push may move it. */
using ScratchList = molb::Held<MOLBSZLIST, MOLBSzListFree>;

}

int32_t MOLBFileGetSection(const char *szPath, const char *szSection, MOLBSZHASH **ppHash)
{
	if (!szPath || !szSection || !ppHash || !*ppHash) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	ScratchList scratch(PslMOLBSzListAlloc(512));
	if (!scratch.p)
		return -1;
	molb::FilePtr file(molb::OpenToRead(szPath));
	if (!file) {
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return -1;
	}
	molb::LineReader line;
	bool found = false;
	while (!found && line.Next(file.get()))
		found = MOLBFileMatchSection(line.Data(), molb::LineLength(line), szSection) == 1;
	while (found && line.Next(file.get()) && !molb::EndsSection(line.Data(), line.Length())) {
		/* Lines without a pair (blank, comment) are passed over; the split's
		 * MOLB_ERR_BAD_PARAM stays. */
		if (MOLBStrSepPair(line.Text(), &scratch.p) == 0 &&
		    MOLBSzHashSetValue(ppHash, SzMOLBSzListGet(scratch.p, 0), SzMOLBSzListGet(scratch.p, 1)) < 0)
			return -1;
		MOLBSzListClear(scratch.p);
	}
	/* A section cut short by a read error must not pass for the whole one: a caller
	 * writes it back. */
	if (line.Failed()) {
		MOLB_SET_ERROR(MOLB_ERR_READ);
		return -1;
	}
	return (*ppHash)->cKeys;
}
