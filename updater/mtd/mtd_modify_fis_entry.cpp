#include "mtd_private.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <syslog.h>

static_assert(sizeof(MTDFISENTRY) == 28, "the driver takes 28 bytes");

int ZEPAMTDModifyFISEntry(const char *szDevice, const MTDFISENTRY *pEntry)
{
	if (!szDevice || !pEntry) {
		syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
		return -1;
	}
	molb::Fd fd(open(szDevice, O_RDWR | O_CLOEXEC));
	if (!fd) {
		syslog(LOG_ERR, "%s(%d): fail to open mtd device %s, errno = %d", __func__, __LINE__,
		       szDevice, errno);
		return -1;
	}
	if (ioctl(fd.get(), MEMMODIFYFISENTRY, pEntry) == -1) {
		syslog(LOG_ERR, "%s: Failed to set the mtd info of %s by ioctl, errno = %d\n", __func__,
		       szDevice, errno);
		return -1;
	}
	return 0;
}
