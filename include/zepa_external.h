/* What the system knows of the device it runs on: model line, RAID support, serial
 * numbers and the geometry of a disk partition. Read-only queries. */
#ifndef ZEPA_EXTERNAL_H
#define ZEPA_EXTERNAL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Size in sectors of partition iPartition of szDisk ("/dev/hda" or "hda"); the first
 * sector and the partition id are stored only on success. Negative on failure. */
int64_t RCPartitionConfigs(int iPartition, const char *szDisk, uint32_t *pStartSector,
                           uint32_t *pPartitionId);
int ZEPAIsSupportRaid(void);
int ZEPAIsTovlinModel(void);
/* kind 0: the device serial; kind 1: the custom serial. */
int ZEPAExternalGetSerialNumber(char *szSerial, int cbSize, int kind);
int ZEPAGetSerialNumber(char *szSerial, int cbSize);
int ZEPAGetCustomSerialNumber(char *szSerial, int cbSize);
/* 'M' (77) when the device serial carries the region mark, 0 when not, -1 when the
 * serial cannot be read. */
int ZEPAExternalGetSerialRegion(void);

#ifdef __cplusplus
}
#endif

#endif
