/* Private helpers of the raid family. Each takes the source name and line of the step
 * that calls it, which its message and the error state report. */
#ifndef ZEPA_RAID_PRIVATE_H
#define ZEPA_RAID_PRIVATE_H

#include <errno.h>
#include <sys/ioctl.h>
#include <syslog.h>

#include <charconv>
#include <string_view>

#include "molb_error.h"
#include "zepa_raid.h"

/* The array number of "/dev/md%d": the text "/dev/md" and a decimal number that fits an
 * int (what follows the number is ignored), short enough for the info's szDevPath, which
 * the device is opened by. Any other path is logged, sets MOLB_ERR_RAID_PATH and gives -1. */
static inline int RaidPathNumber(const char *szDevPath, const char *szSource, int line)
{
	std::string_view path(szDevPath), prefix("/dev/md");
	int n = -1;
	if (path.substr(0, prefix.size()) == prefix && path.size() > prefix.size() &&
	    path.size() < sizeof ZEPARAIDINFO{}.szDevPath &&
	    path[prefix.size()] >= '0' && path[prefix.size()] <= '9' &&
	    std::from_chars(path.data() + prefix.size(), path.data() + path.size(), n).ec == std::errc())
		return n;
	syslog(LOG_DEBUG, "%s:%d invalide path %s, errno=%m", szSource, line, szDevPath);
	MOLBErrorSetEx(MOLB_ERR_RAID_PATH, szSource, line);
	return -1;
}

/* One md request. The kernel's ENODEV (no such array) sets MOLB_ERR_NO_DEVICE without a message;
 * any other failure is logged as "Failed to ioctl for WHAT" and sets MOLB_ERR_LOWER_LAYER. */
static inline int RaidIoctl(int fd, unsigned long request, void *arg, const char *szWhat,
                            const char *szSource, int line)
{
	if (ioctl(fd, request, arg) == 0)
		return 0;
	int err = errno;
	if (err != ENODEV)
		syslog(LOG_DEBUG, "%s:%d Failed to ioctl for %s, errno=%m", szSource, line, szWhat);
	MOLBErrorSetEx(err == ENODEV ? MOLB_ERR_NO_DEVICE : MOLB_ERR_LOWER_LAYER, szSource, line);
	errno = err;
	return -1;
}

#endif
