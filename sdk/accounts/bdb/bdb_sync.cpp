/*
 * Flushes one handle with db->sync; a simulated fsync fault or a real failure is logged and mapped
 * as a put failure would be.
 */
#include <errno.h>
#include <syslog.h>

#include "bdb_private.h"
#include "error_state.h"
#include "fault_sim.h"

int BDbSync(ZEPABDB *pDb)
{
	if (!pDb || !pDb->db) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	if (MOLB_FAULT(MOLB_FAULT_FSYNC) || pDb->db->sync(pDb->db, 0) != 0) {
		int err = errno;
		return MOLB_LOG_ERROR(LOG_ERR, BDbErrnoCode(BDB_CALL_PUT, err),
		                      "%s:%d errno=%d/%m, db->sync failed.", err);
	}
	return 0;
}
