#include <fcntl.h>
#include <syslog.h>

#include "molb_error.h"
#include "molb_file.h"
#include "updater.h"
#include "zepa_bdb.h"
#include "zepa_group_db.h"
#include "zepa_user_db.h"

namespace {


// An index without its sync stamp is never trusted: the next open rebuilds it.
void DropStamp(const char *szPath)
{
	ZEPABDB *pDb = ZEPABDbOpen(szPath, O_RDWR, 0);
	if (pDb == NULL)
		return; // none yet: the next open builds it from the files
	ZEPABDbDelete(pDb, ZEPABDB_KEY_SYNC_TIME, ZEPABDB_KEY_SYNC_TIME_LEN);
	ZEPABDbClose(pDb);
}

} // namespace

void UPDTAccountIndexesStale(void)
{
	if (MOLBFileLock(MOLB_LOCK_PW | MOLB_LOCK_GR | MOLB_LOCK_EX, UPDTAccountLockWait()) < 0) {
		syslog(LOG_ERR, "%s:%d MOLBFileLock failed. zepaerr=[0x%04X]", UPDT_SOURCE, __LINE__,
		       MOLBErrorGet());
		return;
	}
	DropStamp(ZEPA_USER_DB_BASE ZEPA_USER_DB_SUFFIX_NAME);
	DropStamp(ZEPA_GROUP_DB_BASE ".name.0844");
	MOLBFileUnlock(MOLB_LOCK_PW | MOLB_LOCK_GR);
}
