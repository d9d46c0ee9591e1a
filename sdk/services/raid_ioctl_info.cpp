/*
 * Fills the md array info of an open device. A failure other than ENODEV is logged, and
 * RaidSetIoctlError records every failure and restores errno.
 */
#include <errno.h>
#include <linux/major.h>
#include <sys/ioctl.h>
#include <syslog.h>

#include "raid_private.h"
#include "zepa_raid.h"

int ZEPARaidIoctlInfo(int fd, mdu_array_info_t *pArrayInfo)
{
	if (!pArrayInfo) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	if (ioctl(fd, GET_ARRAY_INFO, pArrayInfo) != 0) {
		int err = errno;
		if (err != ENODEV)
			syslog(LOG_DEBUG, "%s:%d Failed to ioctl for raid status, errno=%m", MOLB_SOURCE, __LINE__);
		RaidSetIoctlError(err);
		return -1;
	}
	return 0;
}
