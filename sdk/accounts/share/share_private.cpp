/* The share family's helpers that several of its functions share. Each keeps the name
 * its error state has always reported (MOLB_SOURCE per section). */
#include "error_state.h"
#include "molb_unicode.h"
#include "share_private.h"

#pragma push_macro("MOLB_SOURCE")
#undef MOLB_SOURCE
#define MOLB_SOURCE "share_key"

int32_t ShareKey(const char *szName, char szKey[kShareKeySize])
{
	int32_t len = MOLBUnicodeUTF8StrUpper(szName, szKey, kShareKeySize);
	if (len < 0)
		return -1;
	if (len >= kShareKeySize) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	return len;
}

#pragma pop_macro("MOLB_SOURCE")
