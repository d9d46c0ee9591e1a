/*
 * Formats the MSys flash behind /dev/mtd0 into UPDT_MSYS_UNITS units, then writes the layout of
 * eight block counts; the layout is written only after the format succeeds. Returns 0, or -1 after
 * logging.
 */
#include <errno.h>
#include <fcntl.h>
#include <syslog.h>

#include "mtd_private.h"
#include "patch_private.h"
#include "zepa_platform.h"

int UPDTMSysFormat(const uint32_t *blocks, int n)
{
	// Any count but eight is refused before the device is opened.
	if (n != 8 || !blocks) {
		syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
		return -1;
	}
	molb::Fd fd(open("/dev/mtd0", O_RDWR));
	if (!fd) {
		syslog(LOG_ERR, "%s(%d): failed to open /dev/mtd0, errno = %d", __func__, __LINE__, errno);
		return -1;
	}
	if (ZEPAPlatformMSysFormat(fd.get(), UPDT_MSYS_UNITS) < 0) {
		syslog(LOG_ERR, "%s(%d): failed to format, errno = %d", __func__, __LINE__, errno);
		return -1;
	}
	if (ZEPAPlatformMSysSetLayout(fd.get(), blocks) < 0) {
		syslog(LOG_ERR, "%s(%d): failed to partition, errno = %d", __func__, __LINE__, errno);
		return -1;
	}
	return 0;
}
