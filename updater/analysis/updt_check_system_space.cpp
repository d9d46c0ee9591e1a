#include <limits.h>
#include <stdint.h>
#include <syslog.h>

#include "molb_error.h"
#include "updater.h"
#include "zepa_external.h"
#include "zepa_raid.h"

int UPDTCheckSystemSpace(long long kbNeeded)
{
	uint32_t kbAvailable;
	if (ZEPAIsSupportRaid()) {
		ZEPARAIDINFO *pInfo = nullptr;
		int result = ZEPARaidInfoGet("/dev/md0", &pInfo);
		if (result != 1) {
			syslog(LOG_ERR, "%s:%d Failed to get RAID info, err=%d, errno=0x%X", UPDT_SOURCE,
			       __LINE__, result, MOLBErrorGet());
			return 0;
		}
		kbAvailable = (uint32_t)(pInfo->cbDevSize / 1024);
		ZEPARaidInfoFree(pInfo);
	} else {
		uint32_t startSector = 0, partitionId = 0;
		int64_t sectors = RCPartitionConfigs(1, "/dev/hda", &startSector, &partitionId);
		if (sectors < 0) {
			syslog(LOG_ERR, "%s:%d RCPartitionConfigs(/dev/hda1) failed", UPDT_SOURCE,
			       __LINE__);
			return 0;
		}
		// The first system partition size, which the disk layout lets grow in place.
		if (sectors == 273042 && UPDTIsPartitionResizeable() == 1)
			sectors = 530082;
		kbAvailable = (uint32_t)(sectors / 2);
	}
	// A package that claims more than can be counted needs more than there is; the sum
	// must not wrap round to a negative need, which would always fit.
	constexpr long long kHeadroom = 10240;
	long long kbWanted = kbNeeded > LLONG_MAX - kHeadroom ? LLONG_MAX : kbNeeded + kHeadroom;
	if (kbWanted <= (long long)kbAvailable)
		return 1;
	syslog(LOG_ERR, "%s:%d System Partition is not sufficient. (%lu < %lld)", UPDT_SOURCE,
	       __LINE__, (unsigned long)kbAvailable, kbWanted);
	return 0;
}
