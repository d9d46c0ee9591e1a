/*
 * Passes pWord to kernel call 401 on appliance builds, or to the emulated kernel call otherwise;
 * failures return -1 with errno set.
 */
#include "platform_private.h"

#include <errno.h>
#include <sys/syscall.h>
#include <unistd.h>

long ZEPAPlatformFlashKind(uint32_t *pWord)
{
#if ZEPA_APPLIANCE_BUILD
	// Without the vendor kernel, the call is reported missing with ENOSYS, as the emulated path
	// reports it.
	if (!PlatformVendorKernel()) {
		errno = ENOSYS;
		return -1;
	}
	return syscall(401, pWord);
#else
	return PlatformEmulatedKernelCall(EMU_KCALL_FLASH_KIND, pWord);
#endif
}
