/* Status of one Linux md array: level, health, resync state, sizes and member disks,
 * read from the kernel and from the md entries in sysfs. */
#ifndef ZEPA_RAID_H
#define ZEPA_RAID_H

#include <linux/raid/md_u.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _ZEPARAIDDISK {
	char szDevPath[128]; /* "/dev/" and the member's kernel name */
	int32_t state; /* 0 in sync, 1 faulty, 2 error, 3 spare in a slot, 4 spare without one */
	struct _ZEPARAIDDISK *pNext;
} ZEPARAIDDISK;

typedef struct {
	int32_t mdNum;
	int32_t diskIndex;
	char szDevPath[128];
	int32_t level; /* 1 raid0, 2 raid1, 3 raid5, 4 raid6, 5 linear, 0 other */
	int32_t status; /* 1 normal, 2 degraded, 3 crashed */
	int32_t rebuild[3]; /* [0]: 0 idle, 1 syncing ([1] and [2] the kernel's counters), 2 other */
	uint64_t cbDevSize;
	int64_t cbMemberSize;
	int32_t cDisks;
	ZEPARAIDDISK *pDiskList; /* descending by member name */
} ZEPARAIDINFO;

/* 1 with *ppInfo a new record; 0 when the device is not an md array (MOLB_ERR_NO_DEVICE);
 * -1 on error. The caller frees the record with ZEPARaidInfoFree. */
int ZEPARaidInfoGet(const char *szDevPath, ZEPARAIDINFO **ppInfo);
void ZEPARaidInfoFree(ZEPARAIDINFO *pInfo);

/* The steps of the query, on a descriptor of the array's device or its path. */
int ZEPARaidIoctlInfo(int fd, mdu_array_info_t *pArrayInfo);
int ZEPARaidIoctlSize(int fd, uint64_t *pcbSize);
int ZEPARaidRebuildStatusGet(int fd, int32_t rebuild[3]);
int ZEPARaidDiskListGet(const char *szDevPath, ZEPARAIDDISK **ppList);
int ZEPARaidDiskCreate(const char *szSysDir, ZEPARAIDDISK **ppDisk);
int RaidDiskReadLine(const char *szPath, char *szBuf, int cbBuf);
int ZEPARaidDecideStatus(const mdu_array_info_t *pArrayInfo, const ZEPARAIDDISK *pList,
                         int32_t *pStatus);
void ZEPARaidDiskListFree(ZEPARAIDDISK *pList);

#ifdef __cplusplus
}
#endif

#endif
