#include "error_state.h"
#include "molb_conf.h"
#include "molb_file.h"

int32_t ZEPAINFOSetKeyValue(const char *szKey, const char *szValue)
{
	if (!szKey || !szValue) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	if (MOLBFileLock(0x800 | MOLB_LOCK_EX, 5) != 0)
		return -1;
	if (MOLBFileSetKeyValue("/etc/zepainfo.conf", szKey, szValue, "%s=\"%s\"\n") <= 0) {
		MOLBFileUnlock(0x800);
		return -1;
	}
	return MOLBFileUnlock(0x800) != 0 ? -1 : 0;
}
