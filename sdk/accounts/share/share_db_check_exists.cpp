/*
 * Returns 1 when the key is in the share index, and 0 when it is absent or the input is bad, with
 * an error code set in either of those cases.
 */
#include "error_state.h"
#include "zepa_share_db.h"

int32_t ZEPAShareDBCheckExists(ZEPASHAREDB *pDb, const char *szKey, int32_t cbKey)
{
	if (!pDb || !pDb->pDb || !szKey || cbKey < 0) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return 0;
	}
	void *value = nullptr;
	int cbValue = 0;
	// cbKey excludes the NUL; stored keys include it, hence the + 1.
	int rc = ZEPABDbGet(pDb->pDb, szKey, cbKey + 1, &value, &cbValue);
	ZEPABDbFree(value);
	if (rc < 0) {
		MOLB_SET_ERROR(MOLB_ERR_SHARE_NOT_FOUND);
		return 0;
	}
	return 1;
}
