/*
 * Builds one ZEPARAIDDISK from an md member's sysfs directory: the device path comes from the text
 * after "dev-" in the directory path, and the state from the member's "state" file, with the
 * "slot" file telling two kinds of spare apart. The record is calloc'd and held until success, so
 * every failure frees it; the caller owns what *ppDisk receives.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include <memory>

#include "error_state.h"
#include "holders.h"
#include "raid_private.h"
#include "zepa_raid.h"

namespace {

// The first line of FILE in the member's directory; false (logged) when it cannot be read.
bool ReadMemberFile(const char *szDir, const char *szFile, char (&szLine)[32])
{
	char szPath[256];
	int len = snprintf(szPath, sizeof szPath, "%s/%s", szDir, szFile);
	// A cut path would name another file: such a directory cannot be read.
	if (len >= (int)sizeof szPath) {
		MOLB_LOG_ERROR(LOG_DEBUG, MOLB_ERR_BAD_PARAM,
		               "%s:%d Failed to get status from %s, errno=0X%X", szDir, MOLB_ERR_BAD_PARAM);
		return false;
	}
	if (RaidDiskReadLine(szPath, szLine, sizeof szLine) != 0) {
		syslog(LOG_DEBUG, "%s:%d Failed to get status from %s, errno=0X%X", MOLB_SOURCE, __LINE__,
		       szPath, MOLBErrorGet());
		syslog(LOG_DEBUG, "%s:%d Failed to get status from %s, errno=0X%X", MOLB_SOURCE, __LINE__,
		       szDir, MOLBErrorGet());
		return false;
	}
	return true;
}

} // namespace

int ZEPARaidDiskCreate(const char *szSysDir, ZEPARAIDDISK **ppDisk)
{
	if (!szSysDir || !ppDisk) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	molb::MallocPtr<ZEPARAIDDISK> disk((ZEPARAIDDISK *)calloc(1, sizeof(ZEPARAIDDISK)));
	if (!disk) {
		return MOLB_LOG_ERROR(LOG_DEBUG, MOLB_ERR_NO_MEMORY, "%s:%d Failed to calloc, errno=%m");
	}
	// The first "dev-" in the path counts, e.g. ".../md/dev-sda1" gives "/dev/sda1".
	const char *name = strstr(szSysDir, "dev-");
	if (!name) {
		MOLB_LOG_ERROR(LOG_DEBUG, MOLB_ERR_INVALID_VALUE, "%s:%d Failed to strstr %s, errno=%m",
		               szSysDir);
		syslog(LOG_DEBUG, "%s:%d Failed to get path from %s ,errno=0X%X", MOLB_SOURCE, __LINE__,
		       szSysDir, MOLBErrorGet());
		return -1;
	}
	// Kernel names are kept within 31 characters.
	snprintf(disk->szDevPath, sizeof disk->szDevPath, "/dev/%.31s", name + 4);

	char szState[32];
	if (!ReadMemberFile(szSysDir, "state", szState))
		return -1;
	// The first word found in this order wins, so a state naming both faulty and in_sync counts as
	// faulty.
	if (strstr(szState, "faulty")) {
		disk->state = 1;
	} else if (strstr(szState, "error")) {
		disk->state = 2;
	} else if (strstr(szState, "in_sync")) {
		disk->state = 0;
	} else if (strstr(szState, "spare")) {
		char szSlot[32];
		if (!ReadMemberFile(szSysDir, "slot", szSlot))
			return -1;
		// A spare whose slot reads "none" gets 4; one holding a slot number gets 3.
		disk->state = strstr(szSlot, "none") ? 4 : 3;
	}
	*ppDisk = disk.release();
	return 0;
}
