#include <errno.h>
#include <fcntl.h>

#include "mtd_private.h"
#include "patch_private.h"
#include "zepa_platform.h"

int UPDTMSysFormat(const uint32_t *blocks, int n)
{
	if (n != 8 || !blocks)
		return UPDTFail("%s(%d): parameter error", __func__, __LINE__);
	MtdFd fd(open("/dev/mtd0", O_RDWR));
	if (fd < 0)
		return UPDTFail("%s(%d): failed to open /dev/mtd0, errno = %d", __func__, __LINE__, errno);
	if (ZEPAPlatformMSysFormat(fd, UPDT_MSYS_UNITS) < 0)
		return UPDTFail("%s(%d): failed to format, errno = %d", __func__, __LINE__, errno);
	if (ZEPAPlatformMSysSetLayout(fd, blocks) < 0)
		return UPDTFail("%s(%d): failed to partition, errno = %d", __func__, __LINE__, errno);
	return 0;
}
