#include <syslog.h>

#include "account_txn.h"
#include "molb_error.h"
#include "molb_file.h"
#include "updater.h"

namespace {


// The change of this process; the updater makes one at a time.
zepa_accounts::AccountChange gChange;
int32_t gLocked = 0;

} // namespace

bool UPDTAccountChangeBegin(bool fLock)
{
	if (zepa_accounts::AccountTxnRecover() < 0 ||
	    (fLock && MOLBFileLock(MOLB_LOCK_ACCOUNTS | MOLB_LOCK_EX, 5) < 0)) {
		syslog(LOG_ERR, "%s:%d MOLBFileLock failed. zepaerr=[0x%04X]", UPDT_SOURCE, __LINE__,
		       MOLBErrorGet());
		return false;
	}
	gLocked = fLock ? MOLB_LOCK_ACCOUNTS : 0;
	if (gChange.Begin() < 0) {
		syslog(LOG_ERR, "%s:%d account change not begun. zepaerr=[0x%04X]", UPDT_SOURCE, __LINE__,
		       MOLBErrorGet());
		if (gLocked)
			MOLBFileUnlock(gLocked);
		gLocked = 0;
		return false;
	}
	return true;
}

bool UPDTAccountChangeEnd(bool fCommit)
{
	bool ok = true;
	if (!fCommit)
		gChange.RollBack();
	else if (gChange.Commit() < 0) {
		syslog(LOG_ERR, "%s:%d account change not committed. zepaerr=[0x%04X]", UPDT_SOURCE,
		       __LINE__, MOLBErrorGet());
		ok = false;
	}
	if (gLocked)
		MOLBFileUnlock(gLocked);
	gLocked = 0;
	return ok;
}
