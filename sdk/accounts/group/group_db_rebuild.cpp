#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <syslog.h>

#include "group_private.h"
#include "zepa_group_db.h"

using namespace zepa_group;

int32_t ZEPAGroupDBRebuild(void)
{
	GroupDbFiles temp(ZEPA_GROUP_DB_TMP_BASE), live(ZEPA_GROUP_DB_BASE);
	/* a set left by an interrupted rebuild may be partial: start from empty files */
	if (BDbSetRemove(temp.set, 3) < 0)
		return -1;
	ZEPAGROUPDB *fresh = nullptr;
	if (ZEPAGroupDBOpenFile(&fresh, ZEPA_GROUP_DB_TMP_BASE) != 1) {
		ZEPAGroupDBClose(fresh);
		BDbSetRemove(temp.set, 3);
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		return -1;
	}
	/* the new set is on disk before it takes the live names: a full /tmp stops here */
	ZEPABDB *handles[3] = {fresh->pGRPName, fresh->pGRPGID, fresh->pGRPDesc};
	free(fresh);
	if (BDbSetClose(handles, 3) < 0) {
		MOLBErrorKept kept;
		BDbSetRemove(temp.set, 3);
		return -1;
	}
	ZEPABDB *old = nullptr;
	if (BDbFileIsSafe(live.name, nullptr) == 1) {
		old = BDbOpenMode(live.name, O_RDWR, 0, 0644);
		if (!old)
			syslog(LOG_ERR, "%s:%d ZEPAGroupDBOpenFile(&pGroupDbOld) Error, MOLBError=(0x%04X)",
			       MOLB_SOURCE, __LINE__, MOLBErrorGet());
	}
	const char *from[3] = {temp.name, temp.desc, temp.id};
	const char *to[3] = {live.name, live.desc, live.id};
	for (int i = 0; i < 3; i++) {
		if (rename(from[i], to[i]) != 0) {
			const int err = errno;
			if (old)
				ZEPABDbClose(old);
			MOLB_SET_ERROR(err == EACCES ? MOLB_ERR_PERMISSION : MOLB_ERR_RENAME);
			return -1;
		}
	}
	if (old) {
		ZEPABDbDeprecatedSet(old, 1);
		BDbCloseChecked(old);
	}
	return 0;
}
