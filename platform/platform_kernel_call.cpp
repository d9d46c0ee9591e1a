#include "platform_private.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#if ZEPA_APPLIANCE_BUILD

int PlatformVendorKernel(void)
{
	return access("/proc/sys/kernel/zepa_hw_version", F_OK) == 0;
}

#else

long PlatformEmulatedKernelCall(unsigned long request, void *arg)
{
	int fd = open(EMU_KERNEL_NODE, O_RDONLY | O_CLOEXEC);
	if (fd < 0) {
		errno = ENOSYS;
		return -1;
	}
	int result = ioctl(fd, request, arg);
	int err = errno;
	close(fd);
	// FUSE reports a daemon's ENOSYS as ENOTTY; either means the call is not there.
	errno = result < 0 && err == ENOTTY ? ENOSYS : err;
	return result < 0 ? -1 : result;
}

#endif
