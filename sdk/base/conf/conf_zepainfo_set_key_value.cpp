/*
 * Writes szKey="szValue" into the info file while holding its exclusive lock, taken with the
 * argument 5; a set result of 0 also counts as failure.
 */
#include "error_state.h"
#include "file_lock_held.h"
#include "molb_conf.h"
#include "molb_file.h"

int32_t ZEPAINFOSetKeyValue(const char *szKey, const char *szValue)
{
	if (!szKey || !szValue) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	molb::FileLockHeld lock;
	if (lock.Take(MOLB_LOCK_ZEPAINFO | MOLB_LOCK_EX, 5) != 0)
		return -1;
	/* the set's code stands over the unlock's */
	if (MOLBFileSetKeyValue(SZF_ZEPA_INFO, szKey, szValue, "%s=\"%s\"\n") <= 0)
		return -1;
	return lock.Release() != 0 ? -1 : 0;
}
