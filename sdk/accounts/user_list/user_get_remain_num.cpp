/*
 * Gives how many accounts may still be made: the maxaccounts setting minus the local and domain
 * users counted, or 0 when the setting is absent or empty.
 */
#include <stdlib.h>

#include "molb_conf.h"
#include "molb_file.h"
#include "zepa_user.h"

extern "C" int32_t ZEPAUserGetRemainNum(void)
{
	int32_t total = ZEPAUserTotalNum(USER_ENUM_LOCAL | USER_ENUM_DOMAIN);
	if (total < 0)
		return -1;
	char value[33] = {};
	int32_t got = MOLBFileGetKeyValue(SZF_ZEPA_INFO_DEFAULT, "maxaccounts", value, sizeof value, 0);
	if (got < 0)
		return -1;
	if (got == 0 || value[0] == '\0')
		return 0;
	return atoi(value) - total;
}
