/*
 * Stamps each of the five index files with the mtime of the text file it mirrors, with the name
 * and uid indexes both taking the passwd file's. The first failed stat or stamp stops it and
 * leaves earlier stamps in place.
 */
#include <errno.h>
#include <sys/stat.h>
#include <syslog.h>

#include "error_state.h"
#include "user_db_files.h"

using namespace zepa_user;

extern "C" int32_t UserDbConfSyncTimeSet(ZEPAUSERDB *pDb)
{
	if (pDb == NULL || pDb->pPWDName == NULL || pDb->pPWDUID == NULL || pDb->pPWDShadow == NULL ||
	    pDb->pPWDZepaser == NULL || pDb->pPWDSMB == NULL) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	const struct {
		const char *szPath;
		ZEPABDB *pFiles[2];
	} stamps[] = {
		{kPasswd, {pDb->pPWDName, pDb->pPWDUID}},
		{kShadow, {pDb->pPWDShadow, NULL}},
		{kMisc, {pDb->pPWDZepaser, NULL}},
		{kSmbPasswd, {pDb->pPWDSMB, NULL}},
	};
	for (const auto &s : stamps) {
		struct stat st;
		if (stat(s.szPath, &st) != 0) {
			syslog(LOG_ERR, "%s:%d stat [%s] failed!! errno=%d/%m", MOLB_SOURCE, __LINE__, s.szPath,
			       errno);
			return -1;
		}
		// A NULL second slot means that text file has only one index.
		for (ZEPABDB *pFile : s.pFiles) {
			if (pFile != NULL && ZEPABDbConfSyncTimeSet(pFile, st.st_mtime) != 0) {
				syslog(LOG_ERR, "%s:%d ZEPABDbConfSyncTimeSet() failed!! zepaerr=0x%04X",
				       MOLB_SOURCE, __LINE__, MOLBErrorGet());
				return -1;
			}
		}
	}
	return 0;
}
