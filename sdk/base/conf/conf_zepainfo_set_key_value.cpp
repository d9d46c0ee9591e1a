#include "error_state.h"
#include "molb_conf.h"
#include "molb_file.h"

int32_t ZEPAINFOSetKeyValue(const char *szKey, const char *szValue)
{
	if (!szKey || !szValue) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	if (MOLBFileLock(MOLB_LOCK_ZEPAINFO | MOLB_LOCK_EX, 5) != 0)
		return -1;
	if (MOLBFileSetKeyValue(SZF_ZEPA_INFO, szKey, szValue, "%s=\"%s\"\n") <= 0) {
		MOLBFileUnlock(MOLB_LOCK_ZEPAINFO);
		return -1;
	}
	return MOLBFileUnlock(MOLB_LOCK_ZEPAINFO) != 0 ? -1 : 0;
}
