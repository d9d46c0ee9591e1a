/*
 * Hands out the sync time meta record in a new 4-byte buffer.
 */
#include "bdb_meta_int_copy.h"

int ZEPABDbConfSyncTimeGet(ZEPABDB *pDb, int32_t **ppValue)
{
	return BDbMetaIntCopyOut(pDb, ZEPABDB_KEY_SYNC_TIME, ZEPABDB_KEY_SYNC_TIME_LEN, ppValue);
}
