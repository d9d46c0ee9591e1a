#include <time.h>

#include "bdb_private.h"
#include "error_state.h"

int ZEPABDbDomainIsNeedToRebuild(ZEPABDB *pDb)
{
	if (!pDb) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return 0;
	}
	time_t now = time(nullptr);
	int32_t stamp;
	if (BDbMetaIntGet(pDb, ZEPABDB_KEY_EXPIRE_TIME, ZEPABDB_KEY_EXPIRE_TIME_LEN, &stamp) < 0)
		return MOLBErrorGet() == MOLB_ERR_NOT_FOUND ? 1 : 0;
	// unsigned, so that a stamp in the future counts as stale
	uint32_t age = static_cast<uint32_t>(now) - static_cast<uint32_t>(stamp);
	return age > ZEPABDB_DOMAIN_EXPIRE_SECONDS ? 1 : 0;
}
