/*
 * Gathers an md array's facts into a new ZEPARAIDINFO: level and sizes from two ioctls, the member
 * list from sysfs, the rebuild words and a status grade. It returns 1 with *ppInfo set, 0 when the
 * device is no md array with *ppInfo untouched, and -1 on failure. The info is held with
 * ZEPARaidInfoFree, so each early return frees it and any disk list already attached.
 */
#include <ctype.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include <memory>

#include "error_state.h"
#include "holders.h"
#include "raid_private.h"
#include "zepa_raid.h"

namespace {

int32_t Level(int kernelLevel)
{
	// Maps the kernel level to this API's numbers, e.g. kernel 5 gives 3; unknown levels give 0.
	switch (kernelLevel) {
	case -1: return 5; // linear
	case 0: return 1;
	case 1: return 2;
	case 5: return 3;
	case 6: return 4;
	}
	return 0;
}

} // namespace

int ZEPARaidInfoGet(const char *szDevPath, ZEPARAIDINFO **ppInfo)
{
	if (!szDevPath || !ppInfo) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	int md = RaidPathNumber(szDevPath, MOLB_SOURCE, __LINE__);
	if (md < 0)
		return -1;
	molb::HeldPtr<ZEPARAIDINFO, ZEPARaidInfoFree> info((ZEPARAIDINFO *)calloc(1, sizeof(ZEPARAIDINFO)));
	if (!info) {
		return MOLB_LOG_ERROR(LOG_DEBUG, MOLB_ERR_NO_MEMORY, "%s:%d Failed to calloc, errno=%m");
	}
	info->mdNum = md;
	snprintf(info->szDevPath, sizeof info->szDevPath, "%s", szDevPath);

	molb::Fd fd(open(info->szDevPath, O_RDONLY | O_CLOEXEC));
	if (!fd) {
		return MOLB_LOG_ERROR(LOG_DEBUG, MOLB_ERR_OPEN, "%s:%d Failed to open %s, errno=%m",
		                      info->szDevPath);
	}
	mdu_array_info_t array{};
	if (ZEPARaidIoctlInfo(fd.get(), &array) != 0) {
		if (MOLBErrorGet() == MOLB_ERR_NO_DEVICE)
			return 0; // not an md array
		syslog(LOG_DEBUG, "%s:%d Failed to ioctl for raid status, errno=0X%X", MOLB_SOURCE, __LINE__,
		       MOLBErrorGet());
		return -1;
	}
	info->level = Level(array.level);
	if (info->level == 0)
		syslog(LOG_DEBUG, "%s:%d Not supported RAID level: %d", MOLB_SOURCE, __LINE__, array.level);
	// array.size counts KiB; widening first keeps the product from overflowing int, e.g. 4 KiB
	// gives 4096 bytes.
	info->cbMemberSize = (int64_t)array.size * 1024;
	info->cDisks = array.raid_disks;

	if (ZEPARaidIoctlSize(fd.get(), &info->cbDevSize) != 0) {
		syslog(LOG_DEBUG, "%s:%d Failed to ioctl for raid size, errno=0X%X", MOLB_SOURCE, __LINE__,
		       MOLBErrorGet());
		return -1;
	}
	if (ZEPARaidDiskListGet(szDevPath, &info->pDiskList) != 0) {
		syslog(LOG_DEBUG, "%s:%d Failed to get disk list for /dev/md%d, errno=0X%X", MOLB_SOURCE,
		       __LINE__, md, MOLBErrorGet());
		return -1;
	}
	// Only a whole-disk member name of two letters ("/dev/sdXY") gives an index.
	info->diskIndex = -1;
	// The head is the last sysfs name globbed; "/dev/sdca" gives 2, while "/dev/sda1" fails the
	// letter test and keeps -1.
	const char *first = info->pDiskList ? info->pDiskList->szDevPath : "";
	if (strlen(first) == 9 && strncmp(first, "/dev/sd", 7) == 0 && isalpha((unsigned char)first[7]) &&
	    isalpha((unsigned char)first[8]))
		info->diskIndex = first[7] - 'a';

	if (ZEPARaidRebuildStatusGet(fd.get(), info->rebuild) != 0) {
		syslog(LOG_DEBUG, "%s:%d Failed to get sync status of /dev/md%d, errno=0X%X", MOLB_SOURCE,
		       __LINE__, md, MOLBErrorGet());
		return -1;
	}
	// It receives the kernel's array info, so its level switch sees kernel numbers, not those of
	// Level.
	ZEPARaidDecideStatus(&array, info->pDiskList, &info->status);
	*ppInfo = info.release();
	return 1;
}
