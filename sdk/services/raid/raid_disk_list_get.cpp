/*
 * Lists the members of /dev/mdN by globbing its sysfs "dev-*" directories and building each with
 * ZEPARaidDiskCreate. No match gives a null list and success; any member that cannot be built
 * frees the list made so far and fails. The caller frees the result with ZEPARaidDiskListFree.
 */
#include <glob.h>
#include <stdio.h>
#include <syslog.h>

#include "error_state.h"
#include "raid_private.h"
#include "zepa_raid.h"

int ZEPARaidDiskListGet(const char *szDevPath, ZEPARAIDDISK **ppList)
{
	if (!szDevPath || !ppList) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	int md = RaidPathNumber(szDevPath, MOLB_SOURCE, __LINE__);
	if (md < 0)
		return -1;
	char szPattern[128];
	snprintf(szPattern, sizeof szPattern, "/sys/block/md%d/md/dev-*", md);
	glob_t g{};
	g.gl_offs = 0;
	int rc = glob(szPattern, GLOB_DOOFFS, nullptr, &g);
	if (rc == GLOB_NOMATCH) {
		globfree(&g);
		*ppList = nullptr;
		return 0;
	}
	if (rc != 0) {
		MOLB_LOG_ERROR(LOG_DEBUG, MOLB_ERR_LOWER_LAYER, "%s:%d failed to glob '%s', errno=%m",
		               szPattern);
		globfree(&g);
		return -1;
	}
	// Each member goes to the head: the list runs from the last name to the first.
	ZEPARAIDDISK *head = nullptr;
	for (size_t i = 0; i < g.gl_pathc; i++) {
		ZEPARAIDDISK *disk = nullptr;
		if (ZEPARaidDiskCreate(g.gl_pathv[i], &disk) != 0) {
			syslog(LOG_DEBUG, "%s:%d Failed to create disk info from %s ,errno=0X%X", MOLB_SOURCE,
			       __LINE__, g.gl_pathv[i], MOLBErrorGet());
			ZEPARaidDiskListFree(head);
			globfree(&g);
			return -1;
		}
		// With matches dev-sda then dev-sdb, the list reads sdb then sda.
		disk->pNext = head;
		head = disk;
	}
	globfree(&g);
	*ppList = head;
	return 0;
}
