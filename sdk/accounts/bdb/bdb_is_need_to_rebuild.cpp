#include <syslog.h>

#include "bdb_private.h"
#include "error_state.h"

int ZEPABDbIsNeedToRebuild(ZEPABDB *pDb, time_t mtime)
{
	if (!pDb) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	int32_t stamp;
	if (BDbMetaIntGet(pDb, ZEPABDB_KEY_SYNC_TIME, ZEPABDB_KEY_SYNC_TIME_LEN, &stamp) < 0) {
		if (MOLBErrorGet() != MOLB_ERR_NOT_FOUND)
			return -1;
		// a file never stamped was never filled completely: it is not to be trusted
		syslog(LOG_NOTICE, "%s:%d no sync stamp, so rebuild db.", MOLB_SOURCE, __LINE__);
		return 1;
	}
	return stamp != static_cast<int32_t>(mtime) ? 1 : 0;
}
