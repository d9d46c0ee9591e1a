#include "mtd_private.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <syslog.h>

static_assert(sizeof(MTDPARTSIZE) == 8, "the driver takes 8 bytes");

int ZEPAMTDModifyPartitionSize(const char *szDevice, uint32_t start, uint32_t size)
{
	if (!szDevice) {
		syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
		return -1;
	}
	molb::Fd fd(open(szDevice, O_RDWR | O_CLOEXEC));
	if (!fd) {
		syslog(LOG_ERR, "%s(%d): fail to open mtd device %s, errno = %d", __func__, __LINE__,
		       szDevice, errno);
		return -1;
	}
	MTDPARTSIZE range = {start, size};
	if (ioctl(fd.get(), MEMMODIFYPARTSIZE, &range) == -1) {
		syslog(LOG_ERR, "Failed to set the mtd info of %s by ioctl, errno = %d\n", szDevice, errno);
		return -1;
	}
	return 0;
}
