#include <syslog.h>

#include "bdb_private.h"
#include "byte_order.h"
#include "error_state.h"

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
		*pValue = static_cast<int32_t>(molb::GetLE32(data));
	ZEPABDbFree(data);
	if (!ok) {
		return MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_DB_READ, "%s:%d %.*s holds %d bytes, not 4", cbKey,
		                      szKey, cbData);
	}
	return 0;
}
