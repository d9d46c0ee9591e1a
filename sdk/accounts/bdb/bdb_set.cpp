#include <errno.h>
#include <syslog.h>

#include "bdb_private.h"
#include "error_state.h"

int ZEPABDbSet(ZEPABDB *pDb, const void *pKey, int cbKey, const void *pData, int cbData)
{
	if (!pDb || !pDb->db || !pKey || cbKey <= 0 || !pData || cbData <= 0) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	DBT key, data;
	ZEPABDbDBTSet(&key, pKey, cbKey);
	ZEPABDbDBTSet(&data, pData, cbData);
	// a meta record exists once, also in a file that keeps duplicates
	if (*static_cast<const char *>(pKey) == '#' && pDb->db->del(pDb->db, &key, 0) < 0) {
		int err = errno;
		syslog(LOG_ERR, "%s:%d errno=%d/%m, db->del failed.", MOLB_SOURCE, __LINE__, err);
		MOLB_SET_ERROR(BDbErrnoCode(BDB_CALL_DEL, err));
		return -1;
	}
	if (pDb->db->put(pDb->db, &key, &data, 0) != 0) {
		int err = errno;
		syslog(LOG_ERR, "%s:%d errno=%d/%m, db->put failed.", MOLB_SOURCE, __LINE__, err);
		MOLB_SET_ERROR(BDbErrnoCode(BDB_CALL_PUT, err));
		return -1;
	}
	return 0;
}
