#include <syslog.h>

#include "migrations_private.h"

void UPDTMoveMtuValue(void)
{
	char szMtu[32];
	if (UPDTReadZepaInfo("MTUValue", szMtu, sizeof szMtu) && !UPDTWriteZepaInfo("eth0_mtu", szMtu))
		syslog(LOG_ERR, "%s(%d) Failed to update MTUValue in /etc/zepainfo.conf.", UPDT_SOURCE,
		       __LINE__);
	if (MOLBFileLock(MOLB_LOCK_ZEPAINFO | MOLB_LOCK_EX, 5) == 0) {
		MOLBFileRemoveKey(SZF_ZEPA_INFO, "MTUValue");
		MOLBFileUnlock(MOLB_LOCK_ZEPAINFO);
	}
}
