/*
 * Formats the MSys flash through /dev/mtd0 and then sets its layout from blocks on the same
 * descriptor; it needs exactly eight sizes and stops at the first failing step.
 */
#include <errno.h>
#include <fcntl.h>

#include "holders.h"
#include "mtd_private.h"
#include "patch_private.h"
#include "zepa_platform.h"

int UPDTMSysFormat(const uint32_t *blocks, int n)
{
	if (n != 8 || !blocks)
		return UPDTFail("%s(%d): parameter error", __func__, __LINE__);
	molb::Fd fd(open("/dev/mtd0", O_RDWR));
	if (fd.get() < 0)
		return UPDTFail("%s(%d): failed to open /dev/mtd0, errno = %d", __func__, __LINE__, errno);
	if (ZEPAPlatformMSysFormat(fd.get(), UPDT_MSYS_UNITS) < 0)
		return UPDTFail("%s(%d): failed to format, errno = %d", __func__, __LINE__, errno);
	// A failing layout request comes after the format has already run.
	if (ZEPAPlatformMSysSetLayout(fd.get(), blocks) < 0)
		return UPDTFail("%s(%d): failed to partition, errno = %d", __func__, __LINE__, errno);
	return 0;
}
