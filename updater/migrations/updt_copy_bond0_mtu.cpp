#include <stdio.h>
#include <syslog.h>

#include "migrations_private.h"

// The bond takes the MTU that eth0 is configured with: while the update runs eth0 may
// stand at a temporary 1500, and then the saved setting is the one to copy.
void UPDTCopyBond0Mtu(void)
{
	char szMtu[32];
	if (gszSavedEth0Mtu[0] != '\0')
		snprintf(szMtu, sizeof szMtu, "%s", gszSavedEth0Mtu);
	else if (!UPDTReadZepaInfo("eth0_mtu", szMtu, sizeof szMtu))
		return;
	if (!UPDTWriteZepaInfo("bond0_mtu", szMtu))
		syslog(LOG_ERR, "%s:%d Failed to update [%s] in /etc/zepainfo.conf.", UPDT_SOURCE,
		       __LINE__, "bond0_mtu");
}
