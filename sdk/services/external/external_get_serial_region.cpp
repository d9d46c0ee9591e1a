#include <syslog.h>

#include "zepa_external.h"

int ZEPAExternalGetSerialRegion(void)
{
	char szSerial[16];
	if (ZEPAGetSerialNumber(szSerial, sizeof szSerial) != 0) {
		syslog(LOG_ERR, "%s:%d Failed to get serial number from flash.", MOLB_SOURCE,
		       __LINE__);
		return -1;
	}
	// The buffer is cleared before the read, so a shorter serial has NUL here.
	return szSerial[4] == 'M' ? 'M' : 0;
}
