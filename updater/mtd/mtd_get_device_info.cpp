/*
 * Reads the MTD device's geometry into a caller buffer of at least sizeof(mtd_info_user) bytes.
 * Returns 0, or UPDTFail's result on bad arguments, open failure or ioctl failure.
 */
#include "mtd_private.h"

#include <errno.h>
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <string.h>
#include <sys/ioctl.h>

int ZEPAMTDGetDeviceInfo(const char *szDevice, void *pBuffer, unsigned int cbBuffer)
{
	if (!szDevice || !pBuffer || cbBuffer < sizeof(mtd_info_user))
		return UPDTFail("%s(%d): parameter error", __func__, __LINE__);
	// Bytes past mtd_info_user read as zero.
	memset(pBuffer, 0, cbBuffer);
	molb::Fd fd(open(szDevice, O_RDONLY | O_CLOEXEC));
	if (fd.get() < 0)
		return UPDTFail("%s(%d): fail to open mtd device, errno = %d", __func__, __LINE__, errno);
	if (ioctl(fd.get(), MEMGETINFO, pBuffer) == -1)
		return UPDTFail("%s(%d): fail to get mtd size, errno = %d", __func__, __LINE__, errno);
	return 0;
}
