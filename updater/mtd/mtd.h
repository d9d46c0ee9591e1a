/* The update program's MTD access functions: each opens the boot-flash device it is
 * given, makes one request, closes it and reports a failure to syslog (LOG_ERR) and
 * through its result only. */
#ifndef ZEPA_UPDATER_MTD_H
#define ZEPA_UPDATER_MTD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Vendor requests of the appliance's MTD driver. */
#define MEMMODIFYPARTSIZE 0x40084D16u
#define MEMMODIFYFISENTRY 0x401C4D17u

/* A FIS directory entry's place, as MEMMODIFYFISENTRY takes it (28 bytes). */
typedef struct {
	char name[16]; /* at most 15 characters, zero bytes after them */
	uint32_t flash_base;
	uint32_t size;
	uint32_t data_length;
} MTDFISENTRY;

/* A partition's new flash range, as MEMMODIFYPARTSIZE takes it (8 bytes). */
typedef struct {
	uint32_t start;
	uint32_t size;
} MTDPARTSIZE;

int ZEPAMTDErasePartition(const char *szDevice);
int ZEPAMTDGetDeviceInfo(const char *szDevice, void *pBuffer, unsigned int cbBuffer);
int ZEPAMTDGetPartitionInfo(const char *szDevice, void *pBuffer, int cbBuffer, int *pcbEntries);
int ZEPAMTDIsMSys(void);
int ZEPAMTDILock(const char *szDevice, int lock);
int ZEPAMTDLockPartition(const char *szDevice);
int ZEPAMTDUnlockPartition(const char *szDevice);
int ZEPAMTDModifyFISEntry(const char *szDevice, const MTDFISENTRY *pEntry);
int ZEPAMTDModifyPartitionSize(const char *szDevice, uint32_t start, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif
