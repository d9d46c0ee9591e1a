/*
 * Makes one erase, lock or unlock request over a whole MTD device. It opens the device read-write,
 * asks MEMGETINFO for the size and passes the range from 0 to that size. Each failure goes through
 * UPDTFail, naming the calling function szFunc.
 */
#include "mtd_private.h"

#include <errno.h>
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>

int MtdWholeDeviceRequest(const char *szFunc, const char *szDevice, unsigned long request,
                          const char *szFailFormat)
{
	if (!szDevice)
		return UPDTFail("%s(%d): parameter error", szFunc, __LINE__);
	molb::Fd fd(open(szDevice, O_RDWR | O_CLOEXEC));
	if (fd.get() < 0)
		return UPDTFail("%s(%d): fail to open mtd device %s, errno = %d", szFunc, __LINE__,
		                szDevice, errno);
	mtd_info_user info{};
	// The range's length comes from the device itself, never from the caller.
	if (ioctl(fd.get(), MEMGETINFO, &info) != 0)
		return UPDTFail("%s(%d): Could not get MTD device info for %s, errno = %d", szFunc,
		                __LINE__, szDevice, errno);
	// The whole device in one request: the driver walks the erase blocks itself.
	erase_info_user range{0, info.size};
	if (ioctl(fd.get(), request, &range) == -1)
		return UPDTFail(szFailFormat, szDevice, errno);
	return 0;
}
