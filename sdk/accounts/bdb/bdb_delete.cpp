/*
 * Deletes by key. A key with no record fails with MOLB_ERR_NOT_FOUND, while a failed del call maps
 * errno through BDbErrnoCode.
 */
#include <errno.h>
#include <syslog.h>

#include "bdb_private.h"
#include "error_state.h"

int ZEPABDbDelete(ZEPABDB *pDb, const void *pKey, int cbKey)
{
	if (!pDb || !pDb->db || !pKey || cbKey <= 0) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	DBT key;
	ZEPABDbDBTSet(&key, pKey, cbKey);
	int rc = pDb->db->del(pDb->db, &key, 0);
	if (rc < 0) {
		int err = errno;
		return MOLB_LOG_ERROR(LOG_ERR, BDbErrnoCode(BDB_CALL_DEL, err),
		                      "%s:%d errno=%d/%m, db->del failed.", err);
	}
	// del returns 1 when no record has the key.
	if (rc == 1) {
		MOLB_SET_ERROR(MOLB_ERR_NOT_FOUND);
		return -1;
	}
	return 0;
}
