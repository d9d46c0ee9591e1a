/* The platform seam: the vendor kernel calls and the MSys flash requests whose argument
 * a FUSE stand-in cannot receive as the appliance's kernel does. The appliance build
 * (ZEPA_APPLIANCE_BUILD) makes the real calls; the emulated build asks the emulator,
 * and answers as a kernel without the call (ENOSYS) where no emulator is present.
 * Results as the real calls give them: 0 (or more), or -1 with errno. */
#ifndef ZEPA_PLATFORM_H
#define ZEPA_PLATFORM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Vendor system call 401: fills *pWord with the flash kind (bit 0: MSys flash). */
long ZEPAPlatformFlashKind(uint32_t *pWord);
/* Vendor system call 405: 1 allocates the MTD driver buffer, 0 frees it. */
long ZEPAPlatformMtdBuffer(long allocate);

/* MSys requests on the descriptor of /dev/mtd0. */
int ZEPAPlatformMSysFormat(int fd, uint32_t units);
int ZEPAPlatformMSysSetLayout(int fd, const uint32_t units[8]);
/* Fills 64 bytes: eight {size, data_length} u32 pairs. */
int ZEPAPlatformMSysGetLayout(int fd, void *pLayout);

#ifdef __cplusplus
}
#endif

#endif
