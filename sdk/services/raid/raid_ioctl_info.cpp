/*
 * Fills the md array info of an open device through RaidIoctl, which logs and records any failure.
 */
#include <errno.h>
#include <linux/major.h>
#include <sys/ioctl.h>
#include <syslog.h>

#include "error_state.h"
#include "raid_private.h"
#include "zepa_raid.h"

int ZEPARaidIoctlInfo(int fd, mdu_array_info_t *pArrayInfo)
{
	if (!pArrayInfo) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	return RaidIoctl(fd, GET_ARRAY_INFO, pArrayInfo, "raid status", MOLB_SOURCE, __LINE__);
}
