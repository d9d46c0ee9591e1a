#include <syslog.h>

#include "account_txn.h"
#include "molb_error.h"
#include "molb_file.h"
#include "updater.h"

namespace {

// The change of this process; the updater makes one at a time.
zepa_accounts::AccountChange gChange;
int32_t gLocked = 0;
// A step that calls another inside its change joins it; the outermost decides.
int gDepth = 0;
bool gFailed = false;
// A holder outlasted the bound once: it is no account change, and the later steps of
// this run try once rather than wait again.
bool gBoundPassed = false;

} // namespace

int UPDTAccountLockWait(void)
{
	return gBoundPassed ? 0 : UPDT_ACCOUNT_LOCK_WAIT;
}

bool UPDTAccountChangeBegin(bool fLock)
{
	if (gDepth > 0) {
		if (fLock && !gLocked) {
			syslog(LOG_ERR, "%s:%d MOLBFileLock failed. zepaerr=[0x%04X]", UPDT_SOURCE, __LINE__,
			       MOLB_ERR_LOCK);
			return false;
		}
		gDepth++;
		return true;
	}
	// The locks first: a record that a live writer holds is its change in progress, which
	// is waited for rather than taken for a stale one.
	const int wait = UPDTAccountLockWait();
	bool locked = MOLBFileLock(MOLB_LOCK_ACCOUNTS | MOLB_LOCK_EX, wait) == 0;
	if (!locked && wait > 0 && MOLBErrorGet() == MOLB_ERR_LOCK) {
		gBoundPassed = true;
		syslog(LOG_ERR, "%s:%d the account locks were held elsewhere for %d seconds; the "
		       "account steps go on as they can", UPDT_SOURCE, __LINE__, wait);
	}
	if ((!locked && fLock) || zepa_accounts::AccountTxnRecover() < 0) {
		syslog(LOG_ERR, "%s:%d MOLBFileLock failed. zepaerr=[0x%04X]", UPDT_SOURCE, __LINE__,
		       MOLBErrorGet());
		if (locked)
			MOLBFileUnlock(MOLB_LOCK_ACCOUNTS);
		return false;
	}
	gLocked = locked ? MOLB_LOCK_ACCOUNTS : 0;
	if (gChange.Begin() < 0) {
		syslog(LOG_ERR, "%s:%d account change not begun. zepaerr=[0x%04X]", UPDT_SOURCE, __LINE__,
		       MOLBErrorGet());
		if (gLocked)
			MOLBFileUnlock(gLocked);
		gLocked = 0;
		return false;
	}
	gDepth = 1;
	gFailed = false;
	return true;
}

bool UPDTAccountChangeEnd(bool fCommit)
{
	if (gDepth == 0)
		return false;
	gFailed = gFailed || !fCommit;
	if (--gDepth > 0)
		return true;
	bool ok = true;
	if (gFailed)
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
