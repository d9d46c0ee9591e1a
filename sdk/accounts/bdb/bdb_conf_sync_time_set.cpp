/*
 * Stores mtime, narrowed to 32 bits, as the sync time meta record.
 */
#include "bdb_private.h"

int ZEPABDbConfSyncTimeSet(ZEPABDB *pDb, time_t mtime)
{
	return BDbMetaIntSet(pDb, ZEPABDB_KEY_SYNC_TIME, ZEPABDB_KEY_SYNC_TIME_LEN,
	                     static_cast<int32_t>(mtime));
}
