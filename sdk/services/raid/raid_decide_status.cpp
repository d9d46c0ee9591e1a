/*
 * Grades an md array from its member list: 3 on any member error or an empty list, 1 with every
 * raid disk in sync, 2 while the missing stay within the level's tolerance, else 3.
 */
#include "error_state.h"
#include "raid_private.h"
#include "zepa_raid.h"

int ZEPARaidDecideStatus(const mdu_array_info_t *pArrayInfo, const ZEPARAIDDISK *pList,
                         int32_t *pStatus)
{
	if (!pArrayInfo || !pStatus) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	int members = 0, inSync = 0, errors = 0;
	for (const ZEPARAIDDISK *d = pList; d; d = d->pNext) {
		members++;
		inSync += d->state == 0;
		errors += d->state == 2;
	}
	// A faulty member or a spare weighs only as a missing one.
	int missing = pArrayInfo->raid_disks - inSync;
	int tolerated = 0;
	// Kernel level 5, four raid disks, three in sync: missing 1, tolerated 1, status 2.
	switch (pArrayInfo->level) {
	case 1: tolerated = pArrayInfo->raid_disks - 1; break;
	case 5: tolerated = 1; break;
	case 6: tolerated = 2; break;
	}
	if (errors > 0 || members == 0)
		*pStatus = 3;
	else if (missing <= 0)
		*pStatus = 1;
	else if (missing > tolerated)
		*pStatus = 3;
	else
		*pStatus = 2;
	return 0;
}
