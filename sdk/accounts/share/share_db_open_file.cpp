// Messages and the error state keep naming the file this operation has always been known by.
#undef MOLB_SOURCE
#define MOLB_SOURCE "share_db_open"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <memory>

#include "bdb_private.h"
#include "error_state.h"
#include "fault_sim.h"
#include "share_private.h"
#include "zepa_share_db.h"

int32_t ZEPAShareDBOpenFile(ZEPASHAREDB **ppDb, const char *szPath)
{
	if (!ppDb || !szPath) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	auto *pNew = static_cast<ZEPASHAREDB *>(MOLB_FAULT(MOLB_FAULT_ALLOC) ? nullptr
	                                                                     : calloc(1, sizeof(ZEPASHAREDB)));
	if (!pNew) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		return -1;
	}
	int32_t created = 0;
	/* the index is built under a temporary and renamed in whole: a file at the path is
	 * complete or was never ours (refused by Berkeley DB, planted, a symlink), and the
	 * build replaces it */
	for (int attempt = 0; !(pNew->pDb = ZEPABDbOpen(szPath, O_RDWR, 0)); attempt++) {
		int32_t built = attempt < 3 ? ShareDBBuildFile(szPath) : -1;
		if (built < 0) {
			if (attempt >= 3)
				MOLB_SET_ERROR(MOLB_ERR_OPEN);
			syslog(LOG_ERR, "%s:%d ZEPABDbOpen [%s] failed. zepaerr=0x%04X", MOLB_SOURCE, __LINE__,
			       szPath, MOLBErrorGet());
			free(pNew);
			return -1;
		}
		created |= built == 0;
	}
	if (*ppDb)
		ZEPAShareDBClose(*ppDb);
	*ppDb = pNew;
	return created;
}
