/*
 * Reads the 64-byte MSys layout through the ioctl request of the build.
 */
#include "platform_private.h"

#include <sys/ioctl.h>

int ZEPAPlatformMSysGetLayout(int fd, void *pLayout)
{
#if ZEPA_APPLIANCE_BUILD
	return ioctl(fd, MEMMSYSGETLAYOUT, pLayout);
#else
	return ioctl(fd, EMU_MEMMSYSGETLAYOUT, pLayout);
#endif
}
