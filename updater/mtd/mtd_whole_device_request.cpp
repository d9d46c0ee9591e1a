/*
 * Makes one erase, lock or unlock request across a whole MTD device. Each failure is logged to
 * syslog at LOG_ERR with -1 returned: a null device, the open, MEMGETINFO, or the request itself.
 * Success returns 0.
 */
#include "mtd_private.h"

#include <errno.h>
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <syslog.h>

int MtdWholeDeviceRequest(const char *szFunc, const char *szDevice, unsigned long request,
                          const char *szFailFormat)
{
	if (!szDevice) {
		syslog(LOG_ERR, "%s(%d): parameter error", szFunc, __LINE__);
		return -1;
	}
	molb::Fd fd(open(szDevice, O_RDWR | O_CLOEXEC));
	if (!fd) {
		syslog(LOG_ERR, "%s(%d): fail to open mtd device %s, errno = %d", szFunc, __LINE__,
		       szDevice, errno);
		return -1;
	}
	mtd_info_user info{};
	if (ioctl(fd.get(), MEMGETINFO, &info) != 0) {
		syslog(LOG_ERR, "%s(%d): Could not get MTD device info for %s, errno = %d", szFunc,
		       __LINE__, szDevice, errno);
		return -1;
	}
	// The whole device in one request: the driver walks the erase blocks itself.
	erase_info_user range{0, info.size};
	if (ioctl(fd.get(), request, &range) == -1) {
		// szFailFormat is used as the format string and must take a string and then an int: the
		// device and errno.
		syslog(LOG_ERR, szFailFormat, szDevice, errno);
		return -1;
	}
	return 0;
}
