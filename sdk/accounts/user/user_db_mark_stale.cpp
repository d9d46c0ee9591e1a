/*
 * Deletes the sync-time key from the name index, syncs only when that delete succeeds, and logs
 * that the index was left unstamped.
 */
#include <syslog.h>

#include "error_state.h"
#include "user_private.h"

void UserDBMarkStale(ZEPAUSERDB *pDb)
{
	MOLBErrorKept kept;
	if (pDb->pPWDName &&
	    ZEPABDbDelete(pDb->pPWDName, ZEPABDB_KEY_SYNC_TIME, ZEPABDB_KEY_SYNC_TIME_LEN) == 0)
		BDbSync(pDb->pPWDName);
	syslog(LOG_ERR, "%s:%d user index left unstamped after a failed write", MOLB_SOURCE,
	       __LINE__);
}
