/*
 * Looks up a key and copies its data into the caller's buffer. A missing key sets
 * MOLB_ERR_NOT_FOUND, and a failed get maps errno through BDbErrnoCode.
 */
#include <errno.h>
#include <syslog.h>

#include "bdb_private.h"
#include "error_state.h"

int ZEPABDbGet(ZEPABDB *pDb, const void *pKey, int cbKey, void **ppData, int *pcbData)
{
	if (!pDb || !pDb->db || !pKey || cbKey <= 0 || !ppData || !pcbData) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	DBT key, data;
	ZEPABDbDBTSet(&key, pKey, cbKey);
	ZEPABDbDBTSet(&data, nullptr, 0);
	int rc = pDb->db->get(pDb->db, &key, &data, 0);
	if (rc < 0) {
		int err = errno;
		return MOLB_LOG_ERROR(LOG_ERR, BDbErrnoCode(BDB_CALL_GET, err),
		                      "%s:%d errno=%d/%m, db->get failed.", err);
	}
	// get returns 1 when no record has the key.
	if (rc == 1) {
		MOLB_SET_ERROR(MOLB_ERR_NOT_FOUND);
		return -1;
	}
	return ZEPABDbDBTCopyOut(&data, ppData, pcbData);
}
