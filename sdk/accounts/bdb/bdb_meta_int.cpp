/*
 * Reads and writes the 32-bit meta records as four little-endian bytes, so the stored bytes never
 * depend on host order. BDbMetaIntGet fetches through ZEPABDbGet and refuses any value that is not
 * exactly 4 bytes; BDbMetaIntSet packs the value and stores it through ZEPABDbSet.
 */
#include <syslog.h>

#include "bdb_private.h"
#include "error_state.h"

void BDbPackInt32(int32_t value, unsigned char out[4])
{
	uint32_t bits = static_cast<uint32_t>(value);
	// Byte i takes bits 8i to 8i+7, so 0x01020304 is stored as 04 03 02 01.
	for (int i = 0; i < 4; i++)
		out[i] = static_cast<unsigned char>(bits >> (8 * i));
}

int32_t BDbUnpackInt32(const unsigned char in[4])
{
	uint32_t bits = 0;
	for (int i = 0; i < 4; i++)
		bits |= static_cast<uint32_t>(in[i]) << (8 * i);
	return static_cast<int32_t>(bits);
}

int BDbMetaIntGet(ZEPABDB *pDb, const char *szKey, int cbKey, int32_t *pValue)
{
	if (!pDb || !szKey || cbKey <= 0 || !pValue) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	void *data = nullptr;
	int cbData = 0;
	if (ZEPABDbGet(pDb, szKey, cbKey, &data, &cbData) < 0)
		return -1;
	// a value of another width was not written by us: never read past it or guess
	bool ok = cbData == 4;
	if (ok)
		*pValue = BDbUnpackInt32(static_cast<const unsigned char *>(data));
	// Freed before the width check, so both outcomes release the buffer.
	ZEPABDbFree(data);
	if (!ok) {
		syslog(LOG_ERR, "%s:%d %.*s holds %d bytes, not 4", MOLB_SOURCE, __LINE__, cbKey, szKey,
		       cbData);
		MOLB_SET_ERROR(MOLB_ERR_DB_READ);
		return -1;
	}
	return 0;
}

int BDbMetaIntSet(ZEPABDB *pDb, const char *szKey, int cbKey, int32_t value)
{
	unsigned char bytes[4];
	BDbPackInt32(value, bytes);
	return ZEPABDbSet(pDb, szKey, cbKey, bytes, sizeof bytes);
}
