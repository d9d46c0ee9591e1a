/*
 * Writes eight unit counts as the MSys layout through the ioctl request of the build.
 */
#include "platform_private.h"

#include <sys/ioctl.h>

int ZEPAPlatformMSysSetLayout(int fd, const uint32_t units[8])
{
#if ZEPA_APPLIANCE_BUILD
	return ioctl(fd, MEMMSYSSETLAYOUT, units);
#else
	return ioctl(fd, EMU_MEMMSYSSETLAYOUT, units);
#endif
}
