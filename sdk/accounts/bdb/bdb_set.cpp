/*
 * Stores one record under a key. A key starting with '#' is a meta key, and any record under it is
 * deleted first, so a meta key holds one value even in a file that takes duplicates. Failures are
 * logged and mapped through BDbErrnoCode.
 */
#include <errno.h>
#include <syslog.h>

#include "bdb_private.h"
#include "error_state.h"

int ZEPABDbSet(ZEPABDB *pDb, const void *pKey, int cbKey, const void *pData, int cbData)
{
	// Zero-length keys are refused, so the first key byte read below always exists.
	if (!pDb || !pDb->db || !pKey || cbKey <= 0 || !pData || cbData <= 0) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	DBT key, data;
	ZEPABDbDBTSet(&key, pKey, cbKey);
	ZEPABDbDBTSet(&data, pData, cbData);
	// a meta record exists once, also in a file that keeps duplicates
	if (*static_cast<const char *>(pKey) == '#' && pDb->db->del(pDb->db, &key, 0) < 0) {
		// errno is saved at once, before the logging call can change it.
		int err = errno;
		return MOLB_LOG_ERROR(LOG_ERR, BDbErrnoCode(BDB_CALL_DEL, err),
		                      "%s:%d errno=%d/%m, db->del failed.", err);
	}
	if (pDb->db->put(pDb->db, &key, &data, 0) != 0) {
		int err = errno;
		return MOLB_LOG_ERROR(LOG_ERR, BDbErrnoCode(BDB_CALL_PUT, err),
		                      "%s:%d errno=%d/%m, db->put failed.", err);
	}
	return 0;
}
