/*
 * Returns 1 for the reserved section names global, home and printers in any case, 0 otherwise, and
 * -1 on NULL.
 */
#include <strings.h>

#include "error_state.h"
#include "zepa_share.h"

int32_t ZEPAShareSectionTypeGet(const char *szName)
{
	if (!szName) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	return strcasecmp(szName, "global") == 0 || strcasecmp(szName, "home") == 0 ||
	               strcasecmp(szName, "printers") == 0
	           ? 1
	           : 0;
}
