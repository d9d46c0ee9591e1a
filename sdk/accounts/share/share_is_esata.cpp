/*
 * Returns 1 only for the two exact eSATA share names, compared case-sensitively; NULL gives 0.
 */
#include <string.h>

#include "zepa_share.h"

int32_t ZEPAShareIsEsata(const char *szName)
{
	if (!szName)
		return 0;
	return strcmp(szName, "satashare") == 0 || strcmp(szName, "satabackup") == 0 ? 1 : 0;
}
