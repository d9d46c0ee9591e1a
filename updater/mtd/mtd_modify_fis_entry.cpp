/*
 * Hands one FIS directory entry to the MTD driver through the vendor MEMMODIFYFISENTRY request on
 * a read-write descriptor. Returns 0, or UPDTFail's result on bad arguments, open failure or ioctl
 * failure.
 */
#include "mtd_private.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>

// Padding that changed the struct's size would hand the driver a layout it does not read.
static_assert(sizeof(MTDFISENTRY) == 28, "the driver takes 28 bytes");

int ZEPAMTDModifyFISEntry(const char *szDevice, const MTDFISENTRY *pEntry)
{
	if (!szDevice || !pEntry)
		return UPDTFail("%s(%d): parameter error", __func__, __LINE__);
	molb::Fd fd(open(szDevice, O_RDWR | O_CLOEXEC));
	if (fd.get() < 0)
		return UPDTFail("%s(%d): fail to open mtd device %s, errno = %d", __func__, __LINE__,
		                szDevice, errno);
	if (ioctl(fd.get(), MEMMODIFYFISENTRY, pEntry) == -1)
		return UPDTFail("%s: Failed to set the mtd info of %s by ioctl, errno = %d\n", __func__,
		                szDevice, errno);
	return 0;
}
