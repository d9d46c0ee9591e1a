/*
 * Reads an open block device's byte size; *pcbSize is zeroed first, so a failed request leaves
 * zero.
 */
#include <errno.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <syslog.h>

#include "error_state.h"
#include "raid_private.h"
#include "zepa_raid.h"

int ZEPARaidIoctlSize(int fd, uint64_t *pcbSize)
{
	if (!pcbSize) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	*pcbSize = 0;
	return RaidIoctl(fd, BLKGETSIZE64, pcbSize, "raid status", MOLB_SOURCE, __LINE__);
}
