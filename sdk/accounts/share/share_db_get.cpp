/*
 * Looks up one share by name and unpacks it into *ppShare. A missing key sets share-not-found; a
 * value failing the size check or the unpack returns -1.
 */
#include "error_state.h"
#include "share_private.h"
#include "zepa_share_db.h"

int32_t ZEPAShareDBGet(ZEPASHAREDB *pDb, const char *szName, ZEPASHARE **ppShare)
{
	if (!pDb || !pDb->pDb || !szName || !ppShare) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	char key[kShareKeySize];
	int32_t len = ShareKey(szName, key);
	if (len < 0)
		return -1;
	void *value = nullptr;
	int cbValue = 0;
	if (ZEPABDbGet(pDb->pDb, key, len + 1, &value, &cbValue) < 0) {
		ZEPABDbFree(value);
		MOLB_SET_ERROR(MOLB_ERR_SHARE_NOT_FOUND);
		return -1;
	}
	// The size check comes before the unpack, so a short value is never parsed.
	int32_t rc = ShareDBValueIsSound(value, cbValue) ? ZEPAShareDBUnPack(value, ppShare) : -1;
	ZEPABDbFree(value);
	return rc;
}
