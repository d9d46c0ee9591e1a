/*
 * Reports the system partition resizeable only when partition 3 of /dev/hda starts at sector
 * 1333332 or later; a failed lookup counts as not resizeable.
 */
#include <stdint.h>
#include <syslog.h>

#include "updater.h"
#include "zepa_external.h"

int UPDTIsPartitionResizeable(void)
{
	uint32_t startSector = 0, partitionId = 0;
	if (RCPartitionConfigs(3, "/dev/hda", &startSector, &partitionId) < 0) {
		syslog(LOG_ERR, "%s:%d RCPartitionConfigs(/dev/hda3) failed", UPDT_SOURCE, __LINE__);
		return 0;
	}
	if (startSector >= 1333332)
		return 1;
	syslog(LOG_ERR, "%s:%d System Partition is not resizeable. (%lu)", UPDT_SOURCE, __LINE__,
	       (unsigned long)startSector);
	return 0;
}
