/*
 * Deletes a single record whose key and data both equal the given bytes, leaving other duplicates
 * under that key in place.
 */
#include <errno.h>
#include <string.h>
#include <syslog.h>

#include "bdb_private.h"
#include "error_state.h"

int BDbDeletePair(ZEPABDB *pDb, const void *pKey, int cbKey, const void *pData, int cbData)
{
	if (!pDb || !pDb->db || !pKey || cbKey <= 0 || !pData || cbData <= 0) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	DB *db = pDb->db;
	DBT key, data;
	ZEPABDbDBTSet(&key, pKey, cbKey);
	ZEPABDbDBTSet(&data, nullptr, 0);
	// walk the records under this key only, in their stored order
	int rc = db->seq(db, &key, &data, R_CURSOR);
	// R_CURSOR places the cursor at the first key equal to or greater than the given one, so the
	// loop ends once the key read differs.
	while (rc == 0 && key.size == static_cast<size_t>(cbKey) && memcmp(key.data, pKey, cbKey) == 0) {
		if (data.size == static_cast<size_t>(cbData) && memcmp(data.data, pData, cbData) == 0) {
			// R_CURSOR removes only the record under the cursor.
			if (db->del(db, &key, R_CURSOR) != 0) {
				int err = errno;
				return MOLB_LOG_ERROR(LOG_ERR, BDbErrnoCode(BDB_CALL_DEL, err),
				                      "%s:%d errno=%d/%m, db->del failed.", err);
			}
			return 0;
		}
		rc = db->seq(db, &key, &data, R_NEXT);
	}
	if (rc < 0) {
		int err = errno;
		return MOLB_LOG_ERROR(LOG_ERR, BDbErrnoCode(BDB_CALL_SEQ, err),
		                      "%s:%d errno=%d/%m, db->seq failed.", err);
	}
	// Reached when the key's records run out without a data match, or the key is absent.
	MOLB_SET_ERROR(MOLB_ERR_NOT_FOUND);
	return -1;
}
