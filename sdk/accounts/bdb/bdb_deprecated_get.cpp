/*
 * Returns the stored deprecated flag, or -1 when the record is missing or unreadable.
 */
#include "bdb_private.h"
#include "error_state.h"

int ZEPABDbDeprecatedGet(ZEPABDB *pDb)
{
	if (!pDb) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	int32_t flag;
	if (BDbMetaIntGet(pDb, ZEPABDB_KEY_DEPRECATED, ZEPABDB_KEY_DEPRECATED_LEN, &flag) < 0)
		return -1;
	return flag;
}
