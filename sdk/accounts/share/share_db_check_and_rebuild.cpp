#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "bdb_private.h"
#include "error_state.h"
#include "zepa_share_db.h"

namespace {

int32_t Rebuild(ZEPASHAREDB **ppDb)
{
	/* a temporary left by an interrupted rebuild is no better than a planted one */
	if (BDbRemovePath(ZEPA_SHARE_DB_TMP_PATH) != 0) {
		syslog(LOG_ERR, "%s:%d unlink(%s) failed. errno=%d/%m", MOLB_SOURCE, __LINE__,
		       ZEPA_SHARE_DB_TMP_PATH, errno);
		MOLB_SET_ERROR(MOLB_ERR_REMOVE);
		return -1;
	}
	ZEPASHAREDB *pNew = nullptr;
	if (ZEPAShareDBOpenFile(&pNew, ZEPA_SHARE_DB_TMP_PATH) < 0) {
		syslog(LOG_ERR, "%s:%d rebuild of %s failed. zepaerr=0x%04X", MOLB_SOURCE, __LINE__,
		       ZEPA_SHARE_DB_TMP_PATH, MOLBErrorGet());
		if (MOLBErrorGet() != MOLB_ERR_NO_MEMORY && MOLBErrorGet() != MOLB_ERR_NO_SPACE)
			MOLBErrorSet(MOLB_ERR_OPEN);
		return -1;
	}
	/* Berkeley DB writes its pages back by file name: the new file is closed before
	 * it takes the live name, and the old one is marked while it still has it */
	ZEPAShareDBClose(pNew);
	ZEPABDB *pOld = (*ppDb)->pDb;
	bool marked = ZEPABDbDeprecatedSet(pOld, 1) == 0 && BDbSync(pOld) == 0;
	if (rename(ZEPA_SHARE_DB_TMP_PATH, ZEPA_SHARE_DB_PATH) != 0) {
		MOLB_SET_ERROR(errno == EACCES ? MOLB_ERR_PERMISSION : MOLB_ERR_RENAME);
		unlink(ZEPA_SHARE_DB_TMP_PATH);
		if (marked) {
			/* the mark taken back: the rename's code is what the caller reads */
			MOLBErrorKept kept;
			ZEPABDbDeprecatedSet(pOld, 0);
			BDbSync(pOld);
		}
		return -1;
	}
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
	if (st.st_size < ZEPABDB_MIN_FILE_SIZE) {
		syslog(LOG_ERR, "%s:%d st_size(%s)=%llu, so rebuild db.", MOLB_SOURCE, __LINE__,
		       ZEPA_SHARE_DB_PATH, static_cast<unsigned long long>(st.st_size));
		return Rebuild(ppDb);
	}
	int deprecated = ZEPABDbDeprecatedGet((*ppDb)->pDb);
	if (deprecated < 0)
		return -1;
	if (deprecated == 1) {
		if (ZEPAShareDBOpenFile(ppDb, ZEPA_SHARE_DB_PATH) < 0) {
			MOLB_SET_ERROR(MOLB_ERR_OPEN);
			return -1;
		}
		return 1;
	}
	struct stat conf;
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
	int stale = ZEPABDbIsNeedToRebuild((*ppDb)->pDb, conf.st_mtime);
	if (stale != 1)
		return stale;
	return Rebuild(ppDb);
}
