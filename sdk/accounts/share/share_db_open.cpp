#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <memory>

#include "account_txn.h"
#include "bdb_private.h"
#include "error_state.h"
#include "fault_sim.h"
#include "file_rewrite.h"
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
	pNew->pDb = ZEPABDbOpen(szPath, O_RDWR, 0);
	if (!pNew->pDb) {
		/* a file that cannot serve as the index (refused by Berkeley DB, planted, a
		 * symlink) is only a stale cache of smb.conf: it goes and is built again */
		struct stat st;
		if (lstat(szPath, &st) == 0 && BDbRemovePath(szPath) != 0)
			syslog(LOG_ERR, "%s:%d unlink(%s) failed. errno=%d/%m", MOLB_SOURCE, __LINE__, szPath, errno);
		pNew->pDb = ZEPABDbOpen(szPath, O_RDWR | O_CREAT, 0);
		if (!pNew->pDb) {
			syslog(LOG_ERR, "%s:%d ZEPABDbOpen [%s] failed. zepaerr=0x%04X", MOLB_SOURCE, __LINE__,
			       szPath, MOLBErrorGet());
			free(pNew);
			return -1;
		}
		created = 1;
	}
	if (created) {
		int32_t rc = ZEPABDbDeprecatedSet(pNew->pDb, 0);
		if (rc == 0) {
			molb::FilePtr conf(fopen(ZEPA_SMB_CONF_PATH, "r"));
			if (!conf) {
				MOLB_SET_ERROR(MOLB_ERR_OPEN);
				rc = -1;
			} else {
				rc = ZEPAShareDBBuild(conf.get(), pNew);
			}
		}
		/* the index must reach the disk whole before anyone may trust its stamp */
		if (rc == 0)
			rc = BDbSync(pNew->pDb);
		if (rc < 0) {
			/* a half-built index is never left behind for a later open to trust */
			MOLBErrorKept kept;
			ZEPAShareDBClose(pNew);
			unlink(szPath);
			return -1;
		}
	}
	if (*ppDb)
		ZEPAShareDBClose(*ppDb);
	*ppDb = pNew;
	return created;
}

ZEPASHAREDB *ZEPAShareDBOpen(void)
{
	/* never an index while a change cut off by a kill is left */
	if (zepa_accounts::AccountTxnRecover() < 0)
		return nullptr;
	ZEPASHAREDB *pDb = nullptr;
	int32_t rc = ZEPAShareDBOpenFile(&pDb, ZEPA_SHARE_DB_PATH);
	if (rc < 0)
		return nullptr;
	if (rc == 0)
		ZEPAShareDBCheckAndRebuild(&pDb);
	return pDb;
}
