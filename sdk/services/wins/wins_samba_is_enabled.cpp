/*
 * Reports whether the info file's runsamba key says yes, in any case, read under a shared lock; a
 * lock not taken reads as off.
 */
#include <strings.h>

#include "file_lock_held.h"
#include "molb_conf.h"
#include "molb_file.h"
#include "zepa_wins.h"

int SambaIsEnabled(void)
{
	molb::FileLockHeld lock;
	if (lock.Take(MOLB_LOCK_ZEPAINFO | MOLB_LOCK_SH, 10) != 0)
		return 0;
	char szValue[20];
	int32_t cb = MOLBFileGetKeyValue(SZF_ZEPA_INFO, "runsamba", szValue, sizeof szValue, 0);
	lock.Release();
	return cb > 0 && cb <= static_cast<int32_t>(sizeof szValue) && strcasecmp(szValue, "yes") == 0;
}
