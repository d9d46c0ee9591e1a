/*
 * Decides whether the three group indexes still match the group text files, and if they do not,
 * rebuilds or reopens them. CheckFiles returns one verdict. An index file that is missing, not
 * safe, too small or carrying an unexpected flag gives REBUILD. A flag of 1 gives REOPEN. A failed
 * stat of a text file gives FAILED. A stamp that ZEPABDbIsNeedToRebuild rejects gives REBUILD.
 * ZEPAGroupDBCheckAndRebuild returns 0 when fresh, -1 on failure, and 1 after *ppDb has been
 * replaced by a reopened set.
 */
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>

#include "group_private.h"
#include "zepa_group_db.h"

using namespace zepa_group;

namespace {

// Only FRESH and FAILED return without reopening; REBUILD and REOPEN both end in
// ZEPAGroupDBOpenFile.
enum { FRESH, REBUILD, REOPEN, FAILED };

int CheckFiles(ZEPAGROUPDB *pDb, const GroupDbFiles &files)
{
	// Kept in the same order as files.set, so index i pairs each path with its handle.
	ZEPABDB *handles[3] = {pDb->pGRPName, pDb->pGRPGID, pDb->pGRPDesc};
	for (int i = 0; i < 3; i++) {
		struct stat st;
		int safe = BDbFileIsSafe(files.set[i].szPath, &st);
		if (safe != 1) {
			syslog(LOG_ERR, "%s:%d stat(%s) failed, so rebuild db. (errno=%s)", MOLB_SOURCE,
			       __LINE__, files.set[i].szPath, safe == 0 ? strerror(ENOENT) : strerror(errno));
			return REBUILD;
		}
		if (st.st_size < ZEPABDB_MIN_FILE_SIZE) {
			syslog(LOG_ERR, "%s:%d st_size(%s)=%llu, so rebuild db.", MOLB_SOURCE, __LINE__,
			       files.set[i].szPath, (unsigned long long)st.st_size);
			return REBUILD;
		}
		/* a file without its flag was not made by us: never trusted */
		int flag = ZEPABDbDeprecatedGet(handles[i]);
		// A flag of 1 on any file ends the walk at once, so the remaining files and both stamp
		// checks are skipped.
		if (flag == 1)
			return REOPEN;
		if (flag != 0)
			return REBUILD;
	}
	// Only the name and description indexes are compared with a text file's modification time
	// here.
	const struct {
		ZEPABDB *db;
		const char *text;
	} pairs[2] = {{pDb->pGRPName, ZEPA_GROUP_FILE}, {pDb->pGRPDesc, ZEPA_GROUP_DESC_FILE}};
	for (const auto &p : pairs) {
		struct stat st;
		if (stat(p.text, &st) != 0) {
			// Any errno other than EACCES, ENOMEM or ENOENT becomes MOLB_ERR_STAT.
			MOLB_SET_ERROR(errno == EACCES   ? MOLB_ERR_PERMISSION
			               : errno == ENOMEM ? MOLB_ERR_NO_MEMORY
			               : errno == ENOENT ? MOLB_ERR_NO_DEVICE
			                                 : MOLB_ERR_STAT);
			return FAILED;
		}
		/* a stamp that cannot be read vouches for nothing */
		int stale = ZEPABDbIsNeedToRebuild(p.db, st.st_mtime);
		// A negative result is logged here and then also counts as stale in the next test.
		if (stale < 0)
			syslog(LOG_ERR, "%s:%d sync time unreadable, so rebuild db. zepaerr=0x%04X", MOLB_SOURCE,
			       __LINE__, MOLBErrorGet());
		if (stale != 0)
			return REBUILD;
	}
	return FRESH;
}

}

int32_t ZEPAGroupDBCheckAndRebuild(ZEPAGROUPDB **ppDb)
{
	if (!ppDb || !*ppDb) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	ZEPAGROUPDB *db = *ppDb;
	GroupDbFiles files(ZEPA_GROUP_DB_BASE);
	int verdict = CheckFiles(db, files);
	if (verdict == FRESH)
		return 0;
	if (verdict == FAILED)
		return -1;
	if (verdict == REBUILD) {
		if (ZEPAGroupDBRebuild() < 0) {
			syslog(LOG_ERR, "%s:%d ZEPAGroupDBRebuild failed, zepaerr=0x%04X", MOLB_SOURCE,
			       __LINE__, MOLBErrorGet());
			return -1;
		}
		// Each of the three handles still held in db gets flag 1 before the reopen; a failure
		// returns -1 and leaves *ppDb unchanged.
		for (ZEPABDB *h : {db->pGRPName, db->pGRPGID, db->pGRPDesc}) {
			if (ZEPABDbDeprecatedSet(h, 1) < 0)
				return -1;
		}
	}
	// ZEPAGroupDBOpenFile closes the handle set in *ppDb and stores the new one there.
	if (ZEPAGroupDBOpenFile(ppDb, ZEPA_GROUP_DB_BASE) < 0) {
		syslog(LOG_ERR, "%s:%d ZEPAGroupDBOpenFile failed, zepaerr=0x%04X", MOLB_SOURCE,
		       __LINE__, MOLBErrorGet());
		return -1;
	}
	return 1;
}
