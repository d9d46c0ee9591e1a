/*
 * Reads "guestsupport" from the default info file on the first call and caches the result: 0 only
 * when the value is "no", otherwise 1.
 */
#include <string.h>

#include "molb_conf.h"
#include "molb_file.h"
#include "zepa_user.h"

namespace {
int32_t gGuestSupported = -1;
}

extern "C" int32_t ZEPAUserIsGuestSupported(void)
{
	if (gGuestSupported == -1) {
		gGuestSupported = 1;
		char value[32];
		if (MOLBFileGetKeyValue(SZF_ZEPA_INFO_DEFAULT, "guestsupport", value, sizeof value, 0) > 0 &&
		    strcmp(value, "no") == 0)
			gGuestSupported = 0;
	}
	return gGuestSupported;
}
