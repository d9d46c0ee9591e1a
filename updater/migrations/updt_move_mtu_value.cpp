/*
 * Copies MTUValue to eth0_mtu, then removes MTUValue, but only once the exclusive zepainfo lock is
 * taken; a failed copy does not stop the removal.
 */
#include <syslog.h>

#include "file_lock_held.h"
#include "migrations_private.h"

void UPDTMoveMtuValue(void)
{
	char szMtu[32];
	if (UPDTReadZepaInfo("MTUValue", szMtu, sizeof szMtu) && !UPDTWriteZepaInfo("eth0_mtu", szMtu))
		syslog(LOG_ERR, "%s(%d) Failed to update MTUValue in /etc/zepainfo.conf.", UPDT_SOURCE,
		       __LINE__);
	molb::FileLockHeld lock;
	if (lock.Take(MOLB_LOCK_ZEPAINFO | MOLB_LOCK_EX, 5) == 0)
		MOLBFileRemoveKey(SZF_ZEPA_INFO, "MTUValue");
}
