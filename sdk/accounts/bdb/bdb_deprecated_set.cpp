/*
 * Stores the flag as the 4-byte deprecated meta record.
 */
#include "bdb_private.h"

int ZEPABDbDeprecatedSet(ZEPABDB *pDb, int flag)
{
	return BDbMetaIntSet(pDb, ZEPABDB_KEY_DEPRECATED, ZEPABDB_KEY_DEPRECATED_LEN, flag);
}
