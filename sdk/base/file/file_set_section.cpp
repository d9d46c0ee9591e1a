/*
 * Replaces a section's name and pairs through MOLBFileModifySection in replace mode; a null pair
 * table is refused as a bad parameter.
 */
#include "error_state.h"
#include "molb_file.h"

int32_t ErrMOLBFileSetSection(const char *szPath, const char *szOldSection,
                              const char *szNewSection, MOLBSZHASH *pPairs,
                              const char *szPairFormat)
{
	if (!pPairs) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	return MOLBFileModifySection(szPath, szOldSection, szNewSection, pPairs, szPairFormat,
	                             MOLB_SECTION_REPLACE);
}
