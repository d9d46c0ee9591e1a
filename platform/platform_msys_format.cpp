#include "platform_private.h"

#include <sys/ioctl.h>

int ZEPAPlatformMSysFormat(int fd, uint32_t units)
{
#if ZEPA_APPLIANCE_BUILD
	return ioctl(fd, MEMMSYSFORMAT, (unsigned long)units); // the driver takes the value itself
#else
	return ioctl(fd, EMU_MEMMSYSFORMAT, &units);
#endif
}
