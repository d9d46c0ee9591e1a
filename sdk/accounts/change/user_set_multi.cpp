#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <syslog.h>

#include <memory>

#include "account_txn.h"
#include "error_state.h"
#include "molb_conf.h"
#include "molb_file.h"
#include "molb_unicode.h"
#include "user_private.h"
#include "user_set_private.h"
#include "zepa_group_db.h"
#include "zepa_pulvane.h"
#include "zepa_share_db.h"
#include "zepa_user.h"
#include "zepa_user_list.h"

namespace {

struct Held {
	MOLBSZHASH *map = nullptr;
	unsigned char *done = nullptr;
	/* the old names as stored, which a case-only rename may spell otherwise */
	char **stored = nullptr;
	char **olds = nullptr;
	int count = 0;
	ZEPAUSERDB *db = nullptr;
	molb::FileLockHeld lock;
	void CloseDb()
	{
		if (db)
			ZEPAUserDBClose(db);
		db = nullptr;
	}
	/* 0, or -1 when the locks could not be released */
	int Release()
	{
		CloseDb();
		MOLBSzHashFree(map);
		map = nullptr;
		free(done);
		done = nullptr;
		for (int i = 0; stored && i < count; i++)
			free(stored[i]);
		free(stored);
		stored = nullptr;
		free(olds);
		olds = nullptr;
		if (lock.Release() < 0) {
			MOLB_SET_ERROR(MOLB_ERR_UNLOCK);
			return -1;
		}
		return 0;
	}
	~Held() { Release(); }
};

/* Opening the share and group indexes rebuilds them from their text files while the
 * old names still exist, so that their lists keep every name a rename must reach. */
int FreshenLists()
{
	ZEPASHAREDB *shares = ZEPAShareDBOpen();
	if (!shares)
		return -1;
	ZEPAShareDBClose(shares);
	ZEPAGROUPDB *groups = ZEPAGroupDBOpen();
	if (!groups)
		return -1;
	ZEPAGroupDBClose(groups);
	return 0;
}

void SignalDownloads()
{
	/* runs after refused items too: the caller reads the last item's code, not ours */
	MOLBErrorKept kept;
	char value[4] = "";
	if (MOLBFileGetKeyValue(SZF_ZEPA_INFO_DEFAULT, "support_download", value, sizeof value,
	                        0) < 0 ||
	    strcasecmp(value, "yes") != 0)
		return;
	if (ZEPAPulvaneSchedulerSignal(10) < 0)
		syslog(LOG_ERR, "%s (%d)Failed to signal scheduled.", MOLB_SOURCE, __LINE__);
}

} // namespace

int ZEPAUserSetMulti(char **ppszOldName, ZEPAUSER **ppUser, int count)
{
	if (!ppszOldName || !ppUser || count < 0) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	if (count == 0)
		return 0;
	Held held;
	held.map = MOLBSzHashAlloc(512);
	held.done = static_cast<unsigned char *>(calloc(count, 1));
	held.stored = static_cast<char **>(calloc(count, sizeof(char *)));
	held.count = count;
	held.olds = static_cast<char **>(calloc(count, sizeof(char *)));
	if (!held.map || !held.done || !held.stored || !held.olds) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		return -1;
	}
	/* a change that a kill cut off is rolled back before this one reads anything */
	if (zepa_accounts::AccountTxnLock(MOLB_LOCK_ACCOUNTS | MOLB_LOCK_EX) < 0)
		return -1;
	held.lock.Adopt(MOLB_LOCK_ACCOUNTS);
	bool renames = false;
	for (int i = 0; i < count; i++)
		renames = renames || (ppszOldName[i] && ppUser[i] && ppUser[i]->szName &&
		                      strcmp(ppszOldName[i], ppUser[i]->szName) != 0);
	if (renames && FreshenLists() < 0) {
		MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_OPEN,
		               "%s:%d share or group index cannot be brought up to date. zepaerr=0x%04X",
		               MOLBErrorGet());
		held.Release();
		return -1;
	}
	held.db = ZEPAUserDBOpen();
	if (!held.db) {
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		held.Release();
		return -1;
	}
	/* from the first index write on, the indexes and the account files change together or
	 * not at all, also when the process is killed */
	zepa_accounts::AccountChange change;
	if (change.Begin() < 0) {
		MOLBErrorKept kept;
		held.Release();
		return -1;
	}
	bool any = false;
	for (int i = 0; i < count; i++) {
		ZEPAUSER *user = ppUser[i];
		if (!user || !user->szName) {
			MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
			continue;
		}
		if (!ppszOldName[i]) {
			if (UserSetNew(held.db, user) < 0) {
				syslog(LOG_NOTICE, "%s:%d UserSetNew() failed. zepaerr=0x%04X", MOLB_SOURCE, __LINE__,
				       MOLBErrorGet());
				continue;
			}
		} else {
			char szStored[kStoredNameSize];
			if (UserSetUpdate(held.db, &held.map, ppszOldName[i], user, szStored) < 0) {
				syslog(LOG_NOTICE, "%s:%d UserSetUpdate() failed. zepaerr=0x%04X", MOLB_SOURCE,
				       __LINE__, MOLBErrorGet());
				continue;
			}
			/* without the stored spelling the name as given stands in */
			held.stored[i] = strdup(szStored);
		}
		held.done[i] = 1;
		any = true;
	}
	/* the old name as given may differ from the stored one in letter case only */
	char **olds = held.olds;
	for (int i = 0; i < count; i++)
		olds[i] = held.stored[i] ? held.stored[i] : ppszOldName[i];
	for (int i = 0; i < count; i++) {
		if (!held.done[i] || !olds[i] || strcmp(olds[i], ppUser[i]->szName) != 0)
			continue;
		char key[ZEPA_USER_KEY_SIZE];
		if (MOLBUnicodeUTF8StrUpper(olds[i], key, sizeof key) >= 0)
			SzMOLBSzHashRemove(held.map, key);
	}
	SignalDownloads();
	if (!any) {
		/* no file changes: the index keeps what the failed items left, as before */
		MOLBErrorKept kept;
		held.CloseDb();
		change.Commit();
		held.Release();
		return -1;
	}
	if (ZEPAUserDBDump(held.db) < 0) {
		syslog(LOG_ERR, "%s:%d ZEPAUserDBDump failed. zepaerr=0x%04X", MOLB_SOURCE, __LINE__,
		       MOLBErrorGet());
		MOLBErrorKept kept;
		UserDBMarkStale(held.db);
		held.CloseDb();
		change.RollBack();
		held.Release();
		return -1;
	}
	held.CloseDb();
	bool failed = false;
	if (MOLBSzHashEnumKey(held.map, nullptr) > 0) {
		if (ZEPAUserModifySmbConf(held.map) < 0) {
			syslog(LOG_ERR, "%s:%d ZEPAUserModifySmbConf failed. zepaerr=0x%04X", MOLB_SOURCE,
			       __LINE__, MOLBErrorGet());
			failed = true;
		} else if (ZEPAUserModifyGroup(held.map) < 0) {
			syslog(LOG_ERR, "%s:%d ZEPAUserModifyGroup failed. zepaerr=0x%04X", MOLB_SOURCE,
			       __LINE__, MOLBErrorGet());
			failed = true;
		}
	}
	/* a rename that cannot reach every list is no rename: all files go back */
	if (failed || UserSetFtpChroot(olds, ppUser, held.done, count) < 0) {
		MOLBErrorKept kept;
		change.RollBack();
		held.Release();
		return -1;
	}
	/* the steps that follow the users are part of the change: a kill before the commit
	 * rolls their files back with the account files, and none is lost after it */
	for (int i = 0; i < count; i++) {
		if (!held.done[i])
			continue;
		if (strcmp(ppUser[i]->szName, "guest") == 0)
			SDKISetGuestAfpd(ppUser[i]);
		NetBackupAuthUserSet(olds[i], ppUser[i]);
	}
	/* folders are no files of the change: last before the commit, and made so that a
	 * change made again after a roll-back finds them as it would leave them */
	UserSetHomes(olds, ppUser, held.done, count, false);
	if (change.Commit() < 0) {
		MOLBErrorKept kept;
		UserSetHomes(olds, ppUser, held.done, count, true);
		held.Release();
		return -1;
	}
	int rc = 0;
	if (held.Release() < 0)
		rc = -1;
	return rc;
}
