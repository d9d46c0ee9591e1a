/*
 * Reads the code page setting for kind from the info file, using the media-service key for that
 * kind, and parses it into a converter number; an absent key makes the call fail.
 */
#include "error_state.h"
#include "molb_conf.h"
#include "molb_file.h"
#include "unicode_state.h"

int32_t ZEPAConfCodePageGet(int32_t kind, int32_t *piConverter)
{
	if (!piConverter) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	const char *szKey = kind == MOLB_CODEPAGE_MEDIASERVICE ? "codepage_mediaservice" : "codepage";
	char szCode[8];
	if (MOLBFileGetKeyValue(SZF_ZEPA_INFO, szKey, szCode, sizeof szCode, 0) <= 0)
		return -1;
	int32_t iConverter = MOLBUnicodeCodepageValueParse(kind, szCode);
	if (iConverter < 0)
		return -1;
	*piConverter = iConverter;
	return 0;
}
