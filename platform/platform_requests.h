/* Request numbers of the emulated build: the appliance's MSys requests and vendor kernel
 * calls, renumbered so that the number tells the true size and direction of the
 * argument, which is all a FUSE file system can be handed. Shared by the seam
 * (platform/) and the emulator (emulator/). */
#ifndef ZEPA_PLATFORM_REQUESTS_H
#define ZEPA_PLATFORM_REQUESTS_H

#include <stdint.h>
#include <sys/ioctl.h>

/* As the appliance's kernel numbers them (the size field says 4 for all three). */
#define MEMMSYSFORMAT     0x40044D18u /* unit count passed by value */
#define MEMMSYSSETLAYOUT  0x40044D19u /* pointer to eight u32 unit counts */
#define MEMMSYSGETLAYOUT  0x80044D1Au /* pointer to a 64-byte layout */

/* As the emulated build sends them: the value by pointer, the records at full size. */
#define EMU_MEMMSYSFORMAT    _IOW('M', 0x18, uint32_t)
#define EMU_MEMMSYSSETLAYOUT _IOW('M', 0x19, uint32_t[8])
#define EMU_MEMMSYSGETLAYOUT _IOR('M', 0x1A, uint32_t[16])

/* The vendor kernel calls, asked of the emulator's kernel node instead of syscall(). */
#define EMU_KCALL_FLASH_KIND _IOR('Z', 1, uint32_t) /* system call 401 */
#define EMU_KCALL_MTD_BUFFER _IOW('Z', 5, int32_t)  /* system call 405 */

/* Where the emulator's state is seen inside the sandbox. */
#define EMU_KERNEL_NODE "/run/emulator/kernel"

#endif
