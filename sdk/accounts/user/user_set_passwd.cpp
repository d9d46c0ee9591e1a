/*
 * Stores new password hashes for a batch of users by rewriting each user's shadow and SMB entries
 * in the user index, under the password lock and one account change. Keys are upper-cased names.
 * After the loop the index is synced and dumped. A batch that stored nothing fails; a failure
 * after some stores marks the index stale and rolls the change back; any other outcome commits the
 * change.
 */
#include <stdio.h>
#include <string.h>
#include <syslog.h>

#include <string>
#include <string_view>

#include "account_txn.h"
#include "error_state.h"
#include "molb_file.h"
#include "molb_list.h"
#include "molb_unicode.h"
#include "user_db_files.h"
#include "user_private.h"
#include "zepa_user.h"

using namespace zepa_user;

namespace {

// Owns the scratch list, the open index and the locks; the destructor releases them on every early
// return.
struct Held {
	MOLBSZLIST *list = nullptr;
	UserChangeHold accounts{MOLB_SOURCE};
	int Release()
	{
		accounts.CloseDb();
		MOLBSzListFree(list);
		list = nullptr;
		return accounts.ReleaseLocks();
	}
	~Held() { Release(); }
};

std::string Field(std::string_view f)
{
	return std::string(f);
}

/* 1 both lines stored, 0 skipped, -1 a store failed. Both lines are made before either
 * is stored, so that a user never keeps a new shadow entry beside an old SMB one. */
int SetOne(ZEPAUSERDB *db, const char *szKey, const char *szCrypt, const char *szLM,
           const char *szNT)
{
	// Stored keys include their terminating NUL, so the key length counts it.
	const int cbKey = static_cast<int>(strlen(szKey)) + 1;
	// A refused value skips only this user, with BAD_PARAM set, and the batch goes on.
	if (!UserFieldIsClean(szCrypt, false) || !UserFieldIsClean(szLM, false) ||
	    !UserFieldIsClean(szNT, false)) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return 0;
	}
	Record shadow, smb;
	if (Get(db->pPWDShadow, szKey, cbKey, shadow) < 0) {
		syslog(LOG_NOTICE, "%s:%d ZEPABDbGet pPWDShadow [%s] failed. zepaerr=0x%04X", MOLB_SOURCE,
		       __LINE__, szKey, MOLBErrorGet());
		return 0;
	}
	std::string_view sf[9];
	// The shadow entry must split into exactly nine fields and the SMB entry into seven, or the
	// user is skipped.
	if (UserSplitColon(shadow.Text(), sf, 9) != 9)
		return 0;
	if (Get(db->pPWDSMB, szKey, cbKey, smb) < 0) {
		syslog(LOG_NOTICE, "%s:%d ZEPABDbGet pPWDSMB [%s] failed. zepaerr=0x%04X", MOLB_SOURCE,
		       __LINE__, szKey, MOLBErrorGet());
		return 0;
	}
	std::string_view mf[7];
	if (UserSplitColon(smb.Text(), mf, 7) != 7)
		return 0;
	// Keeps the name and fields 2 and 7 of the old entry and puts the new hash in field 1. Fields
	// 3 to 5 are set to 0, 99999 and 7, and fields 6 and 8 are left empty.
	const std::string shadowLine = Field(sf[0]) + ":" + szCrypt + ":" + Field(sf[2]) +
	                               ":0:99999:7::" + Field(sf[7]) + ":";
	// Keeps fields 0, 1, 4 and 5 of the SMB entry and puts the LM and NT hashes in fields 2 and 3.
	const std::string smbLine = Field(mf[0]) + ":" + Field(mf[1]) + ":" + szLM + ":" + szNT + ":" +
	                            Field(mf[4]) + ":" + Field(mf[5]) + ":";
	if (ZEPABDbSet(db->pPWDShadow, szKey, cbKey, shadowLine.c_str(),
	               static_cast<int>(shadowLine.size()) + 1) < 0) {
		syslog(LOG_ERR, "%s:%d ZEPABDbSet pPWDShadow failed. zepaerr=0x%04X", MOLB_SOURCE, __LINE__,
		       MOLBErrorGet());
		return -1;
	}
	if (ZEPABDbSet(db->pPWDSMB, szKey, cbKey, smbLine.c_str(), static_cast<int>(smbLine.size()) + 1) <
	    0) {
		syslog(LOG_ERR, "%s:%d ZEPABDbSet pPWDSMB failed. zepaerr=0x%04X", MOLB_SOURCE, __LINE__,
		       MOLBErrorGet());
		return -1;
	}
	return 1;
}

int SetPasswd(ZEPAUSER **ppUser, char **ppszCrypt, char **ppszLM, char **ppszNT, int count)
{
	Held held;
	held.list = PslMOLBSzListAlloc(512);
	if (!held.list) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		return -1;
	}
	/* a change that a kill cut off is rolled back before this one reads anything */
	if (held.accounts.Lock(MOLB_LOCK_PW) < 0)
		return -1;
	held.accounts.db = ZEPAUserDBOpen();
	if (!held.accounts.db) {
		MOLB_SET_ERROR(MOLB_ERR_OPEN);
		held.Release();
		return -1;
	}
	zepa_accounts::AccountChange change;
	if (change.Begin() < 0)
		return -1;
	int rc = 0;
	int changed = 0;
	// An entry with any null pointer is passed over and not counted.
	for (int i = 0; i < count; i++) {
		if (!ppUser[i] || !ppUser[i]->szName || !ppszCrypt[i] || !ppszLM[i] || !ppszNT[i])
			continue;
		// Upper-casing the name makes the lookup ignore its letter case.
		char szKey[ZEPA_USER_KEY_SIZE];
		if (MOLBUnicodeUTF8StrUpper(ppUser[i]->szName, szKey, sizeof szKey) < 0) {
			syslog(LOG_ERR, "%s:%d MOLBUnicodeUTF8StrUpper failed [%s]", MOLB_SOURCE, __LINE__,
			       ppUser[i]->szName);
			rc = -1;
			break;
		}
		int one = SetOne(held.accounts.db, szKey, ppszCrypt[i], ppszLM[i], ppszNT[i]);
		if (one < 0) {
			rc = -1;
			break;
		}
		changed += one;
	}
	// If every entry was skipped, nothing changed and the call fails.
	if (rc == 0 && changed == 0)
		rc = -1;
	else if (rc == 0 && (UserDBSync(held.accounts.db) < 0 || ZEPAUserDBDump(held.accounts.db) < 0)) {
		syslog(LOG_ERR, "%s:%d ZEPAUserDBDump failed. zepaerr=0x%04X", MOLB_SOURCE, __LINE__,
		       MOLBErrorGet());
		rc = -1;
	}
	/* entries stored but not published: the index is rebuilt from the text files */
	if (rc < 0 && changed > 0)
		UserDBMarkStale(held.accounts.db);
	// The index is closed before the change is committed or rolled back.
	held.accounts.CloseDb();
	if (rc < 0 && changed > 0)
		change.RollBack();
	else if (change.Commit() < 0)
		rc = -1;
	// The error code is kept across Release, so unlocking cannot overwrite the cause of the
	// result.
	const int32_t code = MOLBErrorGet();
	if (held.Release() < 0)
		return -1;
	MOLBErrorSet(code);
	return rc;
}

} // namespace

int ZEPAUserSetPasswd(ZEPAUSER **ppUser, char **ppszCrypt, char **ppszLM, char **ppszNT, int count)
{
	if (!ppUser || !ppszCrypt || !ppszLM || !ppszNT || count < 0) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	if (count == 0)
		return 0;
	return NoThrow([&] { return SetPasswd(ppUser, ppszCrypt, ppszLM, ppszNT, count); });
}
