/*
 * Sets a partition's start and size through the vendor MEMMODIFYPARTSIZE request. Returns 0, or
 * UPDTFail's result on a null device, open failure or ioctl failure.
 */
#include "mtd_private.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>

static_assert(sizeof(MTDPARTSIZE) == 8, "the driver takes 8 bytes");

int ZEPAMTDModifyPartitionSize(const char *szDevice, uint32_t start, uint32_t size)
{
	if (!szDevice)
		return UPDTFail("%s(%d): parameter error", __func__, __LINE__);
	molb::Fd fd(open(szDevice, O_RDWR | O_CLOEXEC));
	if (fd.get() < 0)
		return UPDTFail("%s(%d): fail to open mtd device %s, errno = %d", __func__, __LINE__,
		                szDevice, errno);
	// Start comes first and size second, the order MTDPARTSIZE lays them out.
	MTDPARTSIZE range = {start, size};
	if (ioctl(fd.get(), MEMMODIFYPARTSIZE, &range) == -1)
		return UPDTFail("Failed to set the mtd info of %s by ioctl, errno = %d\n", szDevice, errno);
	return 0;
}
