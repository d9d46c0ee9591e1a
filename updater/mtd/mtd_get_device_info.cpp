#include "mtd_private.h"

#include <errno.h>
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <string.h>
#include <sys/ioctl.h>
#include <syslog.h>

int ZEPAMTDGetDeviceInfo(const char *szDevice, void *pBuffer, unsigned int cbBuffer)
{
	if (!szDevice || !pBuffer || cbBuffer < sizeof(mtd_info_user)) {
		syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
		return -1;
	}
	memset(pBuffer, 0, cbBuffer);
	molb::Fd fd(open(szDevice, O_RDONLY | O_CLOEXEC));
	if (!fd) {
		syslog(LOG_ERR, "%s(%d): fail to open mtd device, errno = %d", __func__, __LINE__, errno);
		return -1;
	}
	if (ioctl(fd.get(), MEMGETINFO, pBuffer) == -1) {
		syslog(LOG_ERR, "%s(%d): fail to get mtd size, errno = %d", __func__, __LINE__, errno);
		return -1;
	}
	return 0;
}
