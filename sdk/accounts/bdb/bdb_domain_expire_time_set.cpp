/*
 * Stamps the domain expire record with the current time, narrowed to 32 bits.
 */
#include <time.h>

#include "bdb_private.h"

int ZEPABDbDomainExpireTimeSet(ZEPABDB *pDb)
{
	return BDbMetaIntSet(pDb, ZEPABDB_KEY_EXPIRE_TIME, ZEPABDB_KEY_EXPIRE_TIME_LEN,
	                     static_cast<int32_t>(time(nullptr)));
}
