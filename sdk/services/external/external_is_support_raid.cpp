#include <strings.h>

#include "molb_conf.h"
#include "molb_file.h"
#include "zepa_external.h"

// The model does not change while the process runs: the first answer holds.
static int gSupportRaid = -1;

int ZEPAIsSupportRaid(void)
{
	if (gSupportRaid != -1)
		return gSupportRaid;
	gSupportRaid = 0;
	char szValue[5] = "";
	if (MOLBFileGetKeyValue(SZF_ZEPA_INFO_DEFAULT, "supportraid", szValue,
	                        sizeof szValue, 0) > 0 &&
	    strcasecmp(szValue, "yes") == 0)
		gSupportRaid = 1;
	return gSupportRaid;
}
