/*
 * Packs a value with molb::PutLE32 into 4 bytes and stores it under a meta key.
 */
#include "bdb_private.h"
#include "byte_order.h"

int BDbMetaIntSet(ZEPABDB *pDb, const char *szKey, int cbKey, int32_t value)
{
	unsigned char bytes[4];
	molb::PutLE32(bytes, static_cast<uint32_t>(value));
	return ZEPABDbSet(pDb, szKey, cbKey, bytes, sizeof bytes);
}
