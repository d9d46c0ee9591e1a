#include <string.h>

#include "error_state.h"
#include "share_private.h"
#include "zepa_share_db.h"

// Writes a share record under its normalized key with no transaction step; callers add that step.
// A new name that is already stored is refused unless the call is a rename.
int32_t ShareDBStore(ZEPASHAREDB *pDb, const char *szOldName, const ZEPASHARE *pShare)
{
	char key[kShareKeySize];
	int32_t len = ShareKey(pShare->szName, key);
	if (len < 0)
		return -1;
	// The key passed here is already normalized, and its length excludes the NUL.
	if (!szOldName && ZEPAShareDBCheckExists(pDb, key, len)) {
		MOLB_SET_ERROR(MOLB_ERR_SHARE_EXISTS);
		return -1;
	}
	ZEPASHARE *pCopy = ZEPAShareAlloc(pShare);
	if (!pCopy)
		return -1;
	void *value = ZEPAShareDBPack(pCopy);
	ZEPAShareFree(pCopy);
	if (!value)
		return -1;
	int32_t cbValue;
	// The length is copied out of the prefix with memcpy because the prefix need not be aligned
	// for an int32_t.
	memcpy(&cbValue, static_cast<char *>(value) + kSharePackLengthAt, sizeof cbValue);
	int rc = ZEPABDbSet(pDb->pDb, key, len + 1, value, cbValue);
	ZEPAShareFree(value);
	if (rc < 0)
		return -1;
	/* the old record goes only once the new one is stored: a failed store loses nothing */
	if (szOldName) {
		char oldKey[kShareKeySize];
		int32_t oldLen = ShareKey(szOldName, oldKey);
		// Only a different key is deleted: a rename whose new name gives the same key would
		// otherwise delete the record just stored.
		if (oldLen >= 0 && (oldLen != len || memcmp(oldKey, key, len) != 0))
			ZEPAShareDBDelete(pDb, szOldName);
	}
	return 0;
}
