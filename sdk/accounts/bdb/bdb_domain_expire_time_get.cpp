/*
 * Hands out the domain expire stamp in a new 4-byte buffer.
 */
#include "bdb_meta_int_copy.h"

int ZEPABDbDomainExpireTimeGet(ZEPABDB *pDb, int32_t **ppValue)
{
	return BDbMetaIntCopyOut(pDb, ZEPABDB_KEY_EXPIRE_TIME, ZEPABDB_KEY_EXPIRE_TIME_LEN,
	                         ppValue);
}
