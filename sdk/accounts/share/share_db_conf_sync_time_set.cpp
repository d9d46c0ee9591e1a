/*
 * Records the smb.conf modification time in the index and syncs the database, so the stamp is only
 * trusted once it is on disk; -1 if either step fails.
 */
#include <syslog.h>

#include "bdb_private.h"
#include "error_state.h"
#include "zepa_share_db.h"

int32_t ShareDbConfSyncTimeSet(ZEPASHAREDB *pDb, time_t mtime)
{
	if (!pDb || !pDb->pDb) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	/* the stamp counts only once it is on disk */
	if (ZEPABDbConfSyncTimeSet(pDb->pDb, mtime) < 0 || BDbSync(pDb->pDb) < 0) {
		syslog(LOG_ERR, "%s:%d ZEPABDbConfSyncTimeSet() failed!! zepaerr=0x%04X", MOLB_SOURCE,
		       __LINE__, MOLBErrorGet());
		return -1;
	}
	return 0;
}
