/*
 * Allocates or frees the MTD driver buffer through vendor call 405, or asks the emulator instead.
 */
#include "platform_private.h"

#include <errno.h>
#include <sys/syscall.h>
#include <unistd.h>

long ZEPAPlatformMtdBuffer(long allocate)
{
#if ZEPA_APPLIANCE_BUILD
	if (!PlatformVendorKernel()) {
		errno = ENOSYS;
		return -1;
	}
	return syscall(405, allocate);
#else
	// The emulated request carries an int32_t, so the long is narrowed.
	int32_t arg = (int32_t)allocate;
	return PlatformEmulatedKernelCall(EMU_KCALL_MTD_BUFFER, &arg);
#endif
}
