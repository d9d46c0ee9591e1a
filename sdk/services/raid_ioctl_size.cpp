/*
 * Reads an open block device's byte size, zero after a failure; ENODEV goes unlogged, and
 * RaidSetIoctlError records every failure and restores errno.
 */
#include <errno.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <syslog.h>

#include "raid_private.h"
#include "zepa_raid.h"

int ZEPARaidIoctlSize(int fd, uint64_t *pcbSize)
{
	if (!pcbSize) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	*pcbSize = 0;
	if (ioctl(fd, BLKGETSIZE64, pcbSize) != 0) {
		int err = errno;
		if (err != ENODEV)
			syslog(LOG_DEBUG, "%s:%d Failed to ioctl for raid status, errno=%m", MOLB_SOURCE, __LINE__);
		RaidSetIoctlError(err);
		return -1;
	}
	return 0;
}
