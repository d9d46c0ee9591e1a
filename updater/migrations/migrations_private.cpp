// The helpers the migrations (and the fix-ups) share: the account lookups, the account
// change a step makes under the account locks, and the account indexes made stale.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

#include "account_txn.h"
#include "file_rewrite.h"
#include "molb_error.h"
#include "molb_file.h"
#include "molb_unicode.h"
#include "updater.h"
#include "zepa_bdb.h"
#include "zepa_group_db.h"
#include "zepa_user_db.h"

namespace {

// The key the account indexes file a name under; false for a name no key can hold.
bool NameKey(const char *szName, char (&szKey)[ZEPA_USER_KEY_SIZE])
{
	int32_t cb = MOLBUnicodeUTF8StrUpper(szName, szKey, sizeof szKey);
	return cb > 0 && cb < static_cast<int32_t>(sizeof szKey);
}

} // namespace

int UPDTFindAccount(const char *szFile, const char *szName, long *pId)
{
	char szWanted[ZEPA_USER_KEY_SIZE];
	if (szName == NULL || !NameKey(szName, szWanted))
		return -1;
	// the files as a change a killed process left would have them are no answer: the
	// change is rolled back first, as every account operation does
	if (zepa_accounts::AccountTxnRecover() < 0)
		return -1;
	molb::FilePtr file(fopen(szFile, "re"));
	if (!file)
		return errno == ENOENT ? 0 : -1;
	molb::LineReader reader;
	while (reader.Next(file.get())) {
		std::string line(reader.View());
		if (line.empty() || line[0] == '#')
			continue;
		size_t c1 = line.find(':');
		size_t c2 = c1 == std::string::npos ? c1 : line.find(':', c1 + 1);
		if (c2 == std::string::npos)
			continue;
		char szKey[ZEPA_USER_KEY_SIZE];
		if (!NameKey(line.substr(0, c1).c_str(), szKey) || strcmp(szKey, szWanted) != 0)
			continue;
		if (pId != NULL)
			*pId = strtol(line.c_str() + c2 + 1, NULL, 10);
		return 1;
	}
	return reader.Failed() ? -1 : 0;
}

// getpwnam() knows only the exact spelling; the user index files every spelling of a
// name under one key, so a second account of that name would overwrite the first.
int UPDTFindUser(const char *szName, long *pId)
{
	// a change a killed process left is rolled back before the files are read
	if (zepa_accounts::AccountTxnRecover() < 0)
		return -1;
	if (const struct passwd *pw = getpwnam(szName)) {
		if (pId != NULL)
			*pId = static_cast<long>(pw->pw_uid);
		return 1;
	}
	return UPDTFindAccount(ZEPA_PASSWD_FILE, szName, pId);
}

// As for users: the group index files every spelling of a name under one key.
int UPDTFindGroup(const char *szName, long *pId)
{
	// a change a killed process left is rolled back before the files are read
	if (zepa_accounts::AccountTxnRecover() < 0)
		return -1;
	if (const struct group *gr = getgrnam(szName)) {
		if (pId != NULL)
			*pId = static_cast<long>(gr->gr_gid);
		return 1;
	}
	return UPDTFindAccount(ZEPA_GROUP_FILE, szName, pId);
}

void UPDTEnsureUserConf(void)
{
	constexpr char kUserConf[] = ZEPA_USER_CONF_FILE;
	if (access(kUserConf, F_OK) == 0 || errno != ENOENT)
		return;
	// One of the account files: made inside an account change, or the roll-back of a
	// change a killed process left would remove it again.
	if (!UPDTAccountChangeBegin(true))
		return;
	molb::FileRewrite empty(kUserConf);
	UPDTAccountChangeEnd(empty.Begin() == 0 && empty.Commit() == 0);
}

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
	molb::FileLockHeld lock;
	if (lock.Take(MOLB_LOCK_PW | MOLB_LOCK_GR | MOLB_LOCK_EX, UPDTAccountLockWait()) < 0) {
		syslog(LOG_ERR, "%s:%d MOLBFileLock failed. zepaerr=[0x%04X]", UPDT_SOURCE, __LINE__,
		       MOLBErrorGet());
		return;
	}
	DropStamp(ZEPA_USER_DB_BASE ZEPA_USER_DB_SUFFIX_NAME);
	DropStamp(ZEPA_GROUP_DB_BASE ".name.0844");
}
