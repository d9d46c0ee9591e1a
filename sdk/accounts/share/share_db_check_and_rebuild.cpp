/*
 * Decides whether an open share index is current or must be rebuilt from smb.conf.
 * ZEPAShareDBCheckAndRebuild checks that the file on disk exists and is large enough, reads the
 * handle's deprecated flag, and compares the stored sync stamp with the modification time of
 * smb.conf. Any doubt leads to Rebuild, which builds the file anew, marks the caller's handle as
 * replaced and reopens the path into *ppDb. It returns 1 after a reopen, 0 when the index is
 * current and -1 on failure.
 */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "bdb_private.h"
#include "error_state.h"
#include "share_private.h"
#include "zepa_share_db.h"

namespace {

int32_t Rebuild(ZEPASHAREDB **ppDb)
{
	if (ShareDBBuildFile(ZEPA_SHARE_DB_PATH) < 0) {
		syslog(LOG_ERR, "%s:%d rebuild of %s failed. zepaerr=0x%04X", MOLB_SOURCE, __LINE__,
		       ZEPA_SHARE_DB_PATH, MOLBErrorGet());
		// Out-of-memory and out-of-space codes survive so the caller can tell exhaustion apart;
		// every other build failure is reported as an open error.
		if (MOLBErrorGet() != MOLB_ERR_NO_MEMORY && MOLBErrorGet() != MOLB_ERR_NO_SPACE)
			MOLBErrorSet(MOLB_ERR_OPEN);
		return -1;
	}
	/* the caller's file is replaced: marked so, whatever name it had */
	if (ZEPABDbDeprecatedSet((*ppDb)->pDb, 1) != 0)
		syslog(LOG_ERR, "%s:%d cannot mark the replaced index. zepaerr=0x%04X", MOLB_SOURCE,
		       __LINE__, MOLBErrorGet());
	// On success ZEPAShareDBOpenFile closes the old handle and puts the new one in *ppDb; on
	// failure *ppDb is left unchanged.
	if (ZEPAShareDBOpenFile(ppDb, ZEPA_SHARE_DB_PATH) < 0) {
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return -1;
	}
	return 1;
}

} // namespace

int32_t ZEPAShareDBCheckAndRebuild(ZEPASHAREDB **ppDb)
{
	if (!ppDb || !*ppDb || !(*ppDb)->pDb) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	struct stat st;
	if (stat(ZEPA_SHARE_DB_PATH, &st) != 0) {
		syslog(LOG_ERR, "%s:%d stat(%s) failed, so rebuild db. (errno=%s)", MOLB_SOURCE, __LINE__,
		       ZEPA_SHARE_DB_PATH, strerror(errno));
		return Rebuild(ppDb);
	}
	// A file below the minimum database size is treated as truncated and rebuilt.
	if (st.st_size < ZEPABDB_MIN_FILE_SIZE) {
		syslog(LOG_ERR, "%s:%d st_size(%s)=%llu, so rebuild db.", MOLB_SOURCE, __LINE__,
		       ZEPA_SHARE_DB_PATH, static_cast<unsigned long long>(st.st_size));
		return Rebuild(ppDb);
	}
	/* an index without its flag was never completed: built again, never used */
	int deprecated = ZEPABDbDeprecatedGet((*ppDb)->pDb);
	// Only 0 and 1 are flag values; an error (negative) or any other number means the flag is
	// missing.
	if (deprecated < 0 || deprecated > 1) {
		syslog(LOG_ERR, "%s:%d %s holds no live flag, so rebuild db.", MOLB_SOURCE, __LINE__,
		       ZEPA_SHARE_DB_PATH);
		return Rebuild(ppDb);
	}
	// Flag 1 means the file under this handle was already replaced, so the path is reopened
	// without building again.
	if (deprecated == 1) {
		if (ZEPAShareDBOpenFile(ppDb, ZEPA_SHARE_DB_PATH) < 0) {
			MOLB_SET_ERROR(MOLB_ERR_OPEN);
			return -1;
		}
		return 1;
	}
	struct stat conf;
	// Without smb.conf there is nothing to rebuild from: its stat error is mapped to an error code
	// and returned.
	if (stat(ZEPA_SMB_CONF_PATH, &conf) != 0) {
		switch (errno) {
		case EACCES:
			MOLB_SET_ERROR(MOLB_ERR_PERMISSION);
			break;
		case ENOMEM:
			MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
			break;
		case ENOENT:
			MOLB_SET_ERROR(MOLB_ERR_NO_DEVICE);
			break;
		default:
			MOLB_SET_ERROR(MOLB_ERR_STAT);
			break;
		}
		return -1;
	}
	/* a stamp that cannot be read vouches for nothing */
	int stale = ZEPABDbIsNeedToRebuild((*ppDb)->pDb, conf.st_mtime);
	// 0 means the stored stamp matches smb.conf, so the index is used as it is.
	if (stale == 0)
		return 0;
	if (stale < 0)
		syslog(LOG_ERR, "%s:%d sync time unreadable, so rebuild db. zepaerr=0x%04X", MOLB_SOURCE,
		       __LINE__, MOLBErrorGet());
	return Rebuild(ppDb);
}
