/* Shared inside the platform seam. */
#ifndef ZEPA_PLATFORM_PRIVATE_H
#define ZEPA_PLATFORM_PRIVATE_H

#include "zepa_platform.h"
#include "platform_requests.h"

#if ZEPA_APPLIANCE_BUILD
/* Numbers 401 and 405 are the vendor's only on the appliance's own kernel (a current
 * 32-bit ARM kernel has other calls there): the call is made only where the running
 * kernel carries the vendor's entries. */
int PlatformVendorKernel(void);
#else
/* A vendor kernel call as the emulator answers it: -1 with ENOSYS where there is no
 * emulator or it has no such call. */
long PlatformEmulatedKernelCall(unsigned long request, void *arg);
#endif

#endif
