/*
 * Stores the modification times of the group and description text files in the indexes. The group
 * file's time goes into the gid and name indexes, and the description file's time into the
 * description index. A caller may pass files that are already open; a null one is opened here and
 * closed when its owning pointer goes out of scope.
 */
#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#include <syslog.h>

#include "file_rewrite.h"
#include "group_private.h"
#include "zepa_group_db.h"

namespace {

/* Stamps the indexes with the modification time of the open text file. */
int Stamp(FILE *f, const char *szPath, ZEPABDB *a, ZEPABDB *b)
{
	struct stat st;
	// fstat on the open stream gives the time of the file as it was opened, even if its path has
	// since been replaced.
	if (fstat(fileno(f), &st) != 0) {
		return MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_STAT, "%s:%d stat [%s] failed!! errno=%d/%m",
		                      szPath, errno);
	}
	for (ZEPABDB *db : {a, b}) {
		// A null index is skipped, which is how the description file stamps a single index.
		if (db && ZEPABDbConfSyncTimeSet(db, st.st_mtime) < 0) {
			syslog(LOG_ERR, "%s:%d ZEPABDbConfSyncTimeSet() failed!! zepaerr=0x%04X",
			       MOLB_SOURCE, __LINE__, MOLBErrorGet());
			return -1;
		}
	}
	return 0;
}

}

int32_t GroupDbConfSyncTimeSet(ZEPAGROUPDB *pDb, FILE *pGroupFile, FILE *pDescFile)
{
	if (!pDb || !pDb->pGRPName || !pDb->pGRPGID || !pDb->pGRPDesc) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	molb::FilePtr ownGroup, ownDesc;
	if (!pGroupFile) {
		ownGroup.reset(fopen(ZEPA_GROUP_FILE, "re"));
		pGroupFile = ownGroup.get();
	}
	if (!pDescFile) {
		ownDesc.reset(fopen(ZEPA_GROUP_DESC_FILE, "re"));
		pDescFile = ownDesc.get();
	}
	if (!pGroupFile || !pDescFile) {
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return -1;
	}
	// The group file is stamped first; if it fails, the description stamp is never attempted.
	if (Stamp(pGroupFile, ZEPA_GROUP_FILE, pDb->pGRPGID, pDb->pGRPName) < 0 ||
	    Stamp(pDescFile, ZEPA_GROUP_DESC_FILE, pDb->pGRPDesc, nullptr) < 0)
		return -1;
	return 0;
}
