/*
 * Reads the sync status as three words: a non-zero first and second give 1 with rebuild[1] and
 * rebuild[2] copied from words 1 and 2, a non-zero first alone gives 2, else 0; a failed request
 * leaves rebuild untouched.
 */
#include <errno.h>
#include <sys/ioctl.h>
#include <syslog.h>

#include "error_state.h"
#include "raid_private.h"
#include "zepa_raid.h"

// The appliance kernel's sync-status request: three u32 words.
#define MD_SYNC_STATUS 0x800C0960u

int ZEPARaidRebuildStatusGet(int fd, int32_t rebuild[3])
{
	if (fd < 0 || !rebuild) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	uint32_t words[3] = {0, 0, 0};
	if (RaidIoctl(fd, MD_SYNC_STATUS, words, "sync status", MOLB_SOURCE, __LINE__) != 0)
		return -1;
	rebuild[0] = rebuild[1] = rebuild[2] = 0;
	if (words[0] != 0 && words[1] != 0) {
		rebuild[0] = 1;
		rebuild[1] = (int32_t)words[1];
		rebuild[2] = (int32_t)words[2];
	} else if (words[0] != 0) {
		rebuild[0] = 2;
	}
	return 0;
}
