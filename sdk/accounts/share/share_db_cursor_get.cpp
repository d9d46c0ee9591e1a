/*
 * Reads the record under the cursor and unpacks it into *ppShare, but only after its size check
 * passes. Both returned buffers are freed whatever the outcome.
 */
#include "error_state.h"
#include "zepa_share_db.h"

int32_t ZEPAShareDBCursorGet(ZEPASHAREDB *pDb, ZEPASHARE **ppShare)
{
	if (!pDb || !pDb->pDb || !ppShare) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	void *key = nullptr, *value = nullptr;
	int cbKey = 0, cbValue = 0;
	int32_t rc = ZEPABDbCursorGet(pDb->pDb, 1, &key, &cbKey, &value, &cbValue);
	// A nonzero cursor result, such as end of data, is passed on with its error code untouched.
	if (rc == 0)
		rc = ShareDBValueIsSound(value, cbValue) ? ZEPAShareDBUnPack(value, ppShare) : -1;
	ZEPABDbFree(key);
	ZEPABDbFree(value);
	return rc;
}
