/*
 * Lowers a saved jumbo MTUValue: 4074 becomes 4000 and 9000 becomes 8000. Any other value, or none
 * read, stays unchanged.
 */
#include <string.h>
#include <syslog.h>

#include "migrations_private.h"

void UPDTFixJumboMtu(void)
{
	char szMtu[32];
	if (!UPDTReadZepaInfo("MTUValue", szMtu, sizeof szMtu))
		return;
	const char *szNew = strcmp(szMtu, "4074") == 0 ? "4000"
	                    : strcmp(szMtu, "9000") == 0 ? "8000"
	                                                 : nullptr;
	if (szNew != nullptr && !UPDTWriteZepaInfo("MTUValue", szNew))
		syslog(LOG_ERR, "%s(%d) Failed to update MTUValue in /etc/zepainfo.conf.", UPDT_SOURCE,
		       __LINE__);
}
