#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <syslog.h>
#include <unistd.h>

#include "error_state.h"
#include "bdb_private.h"
#include "user_db_files.h"

using namespace zepa_user;

namespace {

void Path(char (&path)[4096], const char *szBase, int file)
{
	snprintf(path, sizeof path, "%s%s", szBase, kDbFiles[file].suffix);
}

/* A rebuild starts from empty files: temporaries left by an interrupted one (or planted
 * by someone else) go first. */
int RemoveTemporaries()
{
	int rc = 0;
	for (int f = 0; f < kDbFileCount; f++) {
		char path[4096];
		Path(path, kDbTmpBase, f);
		if (BDbRemovePath(path) != 0) {
			syslog(LOG_ERR, "%s:%d unlink(%s) failed. errno=%d/%m", MOLB_SOURCE, __LINE__, path,
			       errno);
			rc = -1;
		}
	}
	return rc;
}

} // namespace

extern "C" int32_t ZEPAUserDBRebuild(void)
{
	if (RemoveTemporaries() != 0) {
		MOLB_SET_ERROR(MOLB_ERR_REMOVE);
		return -1;
	}
	ZEPAUSERDB *pNew = NULL;
	int32_t built = ZEPAUserDBOpenFile(&pNew, kDbTmpBase);
	if (built != 1) {
		/* 0: the set was there already, made by someone else since the removal */
		ZEPAUserDBClose(pNew);
		RemoveTemporaries();
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return -1;
	}
	/* written out by the build: closed before the files move to their live names */
	ZEPAUserDBClose(pNew);
	pNew = NULL;
	/* The old name file takes the flag that sends its other readers to the new set; it
	 * is opened before the renames, and one that cannot be opened is replaced all the
	 * same. */
	ZEPABDB *pOldName = NULL;
	char live[4096], temp[4096];
	Path(live, kDbBase, kDbName);
	struct stat st;
	if (access(live, F_OK) == 0) {
		if (UserDbFileIsSafe(live, st))
			pOldName = ZEPABDbOpen(live, O_RDWR, 0);
		if (pOldName == NULL)
			syslog(LOG_ERR, "%s:%d ZEPAUserDBOpenFile(&pUserDbOld) Error, MOLBError=(0x%04X)",
			       MOLB_SOURCE, __LINE__, MOLBErrorGet());
	}
	for (int f = 0; f < kDbFileCount; f++) {
		Path(live, kDbBase, f);
		Path(temp, kDbTmpBase, f);
		if (rename(temp, live) != 0) {
			const int err = errno;
			syslog(LOG_ERR, "%s:%d rename(%s, %s) = (%d)/%m", MOLB_SOURCE, __LINE__, temp, live, err);
			ZEPABDbClose(pOldName);
			ZEPAUserDBClose(pNew);
			RemoveTemporaries();
			MOLB_SET_ERROR(err == EACCES ? MOLB_ERR_PERMISSION : MOLB_ERR_RENAME);
			return -1;
		}
	}
	int32_t rc = 0;
	if (pOldName != NULL && ZEPABDbDeprecatedSet(pOldName, 1) != 0)
		rc = -1;
	if (pOldName != NULL) {
		/* the mark's failure, not the close's, is what the caller reads */
		MOLBErrorKept kept;
		ZEPABDbClose(pOldName);
	}
	ZEPAUserDBClose(pNew);
	return rc;
}
