#include <errno.h>
#include <pwd.h>
#include <shadow.h>
#include <string.h>
#include <sys/random.h>
#include <stdio.h>
#include <syslog.h>

#include <memory>

#include "holders.h"
#include "molb_error.h"
#include "updater.h"
#include "zepa_log.h"
#include "zepa_user.h"
#include "zepa_user_db.h"

namespace {

using UserPtr = molb::HeldPtr<ZEPAUSER, ZEPAUserFree>;

constexpr int32_t kNoSuchUser = MOLB_ERR_USER_NOT_FOUND;

// 1 free, 0 taken, -1 when the lookup itself failed. Only "no such user" frees a
// name: the index files names without regard to case, getpwnam() does not.
int NameIsFree(const char *szName)
{
	if (getpwnam(szName) != NULL)
		return 0;
	ZEPAUSER *pUser = NULL;
	if (ZEPAUserGet(szName, &pUser) >= 0) {
		ZEPAUserFree(pUser);
		return 0;
	}
	return MOLBErrorGet() == kNoSuchUser ? 1 : -1;
}

// Samba's mark of an SMB password that none matches.
constexpr char kNoSmbHash[] = "XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX";

// True only when the index has no SMB line for the user and the file it is built from
// has none either: a read error is no proof of absence.
bool HasNoSmbLine(const char *szName)
{
	return MOLBErrorGet() == kNoSuchUser &&
	       UPDTFindAccount(ZEPA_SMBPASSWD_FILE, szName, NULL) == 0;
}

// A password field that only a copy of the account can share: a hash with its salt.
bool IsHash(const char *szCrypt)
{
	return szCrypt != NULL && (strncmp(szCrypt, "$1$", 3) == 0 || strlen(szCrypt) == 13) &&
	       strpbrk(szCrypt, "*!") == NULL;
}

// Whether the account named szCopy is the copy of szName that an earlier run made: the
// users' group, the same description and the very same password hash, as the user index
// holds them (a run cut off while the files were written leaves them there first).
bool IsCopyOf(const char *szCopy, const char *szName)
{
	const struct spwd *sp = getspnam(szName);
	if (sp == NULL || !IsHash(sp->sp_pwdp))
		return false; // no hash that a copy could share: no need to read the index
	ZEPAUSER *pRaw = NULL;
	if (ZEPAUserGet(szName, &pRaw) < 0)
		return false;
	UserPtr old(pRaw);
	pRaw = NULL;
	if (ZEPAUserGet(szCopy, &pRaw) < 0)
		return false;
	UserPtr copy(pRaw);
	auto same = [](const char *a, const char *b) {
		return strcmp(a != NULL ? a : "", b != NULL ? b : "") == 0;
	};
	return IsHash(old->szPasswd) && same(old->szPasswd, copy->szPasswd) && copy->gid == 100 &&
	       same(old->szGecos, copy->szGecos);
}

// A password nobody knows, which the copy holds until it takes the old one: should that
// fail, the copy must not open with an empty password.
bool UnknownPassword(char (&szPasswd)[33])
{
	unsigned char bytes[16];
	if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
		return false;
	for (size_t i = 0; i < sizeof bytes; i++)
		snprintf(szPasswd + 2 * i, 3, "%02x", bytes[i]);
	return true;
}

} // namespace

int RenameReservedUser(const char *szName)
{
	long uid = 0;
	int found = UPDTFindUser(szName, &uid);
	if (found < 0) {
		syslog(LOG_ERR, "%s (%d) Failed to read the users for [%s].", UPDT_SOURCE, __LINE__,
		       szName);
		return -1;
	}
	if (found == 0 || static_cast<unsigned long>(uid) <= 1024)
		return 0;

	char szFree[64];
	bool made = false; // by an update that was cut off or rolled back later
	int n = 1;
	for (;; n++) {
		if (n > 127)
			return -1;
		snprintf(szFree, sizeof szFree, "%s%d", szName, n);
		int isFree = NameIsFree(szFree);
		if (isFree < 0) {
			syslog(LOG_ERR, "%s (%d) Failed to ZEPAUserGet() user [%s].", UPDT_SOURCE, __LINE__,
			       szFree);
			return -1;
		}
		if (isFree == 1)
			break;
		if ((made = IsCopyOf(szFree, szName)))
			break;
	}

	ZEPAUSER *pRaw = NULL;
	if (ZEPAUserGet(szName, &pRaw) < 0) {
		syslog(LOG_ERR, "%s (%d) Failed to ZEPAUserGet() user [%s].", UPDT_SOURCE, __LINE__,
		       szName);
		return -1;
	}
	UserPtr old(pRaw);
	char szLM[33], szNT[33];
	if (ZEPAUserGetSmbPasswd(szName, szLM, sizeof szLM, szNT, sizeof szNT) < 0) {
		// A user without an SMB line is an ordinary one: the copy gets none that opens.
		if (!HasNoSmbLine(szName)) {
			syslog(LOG_ERR, "%s (%d) Failed to ZEPAUserGetSmbPasswd() user [%s].", UPDT_SOURCE,
			       __LINE__, szName);
			return -1;
		}
		snprintf(szLM, sizeof szLM, "%s", kNoSmbHash);
		snprintf(szNT, sizeof szNT, "%s", kNoSmbHash);
	}

	char szUnknown[33];
	ZEPAUSER copy = {};
	copy.szName = szFree;
	copy.szPasswd = szUnknown;
	copy.uid = -1;
	copy.gid = 100;
	copy.szGecos = old->szGecos;
	copy.expire = old->expire;
	if (!made && !UnknownPassword(szUnknown)) {
		syslog(LOG_ERR, "%s (%d) getrandom failed. errno:%d, message:%m", UPDT_SOURCE, __LINE__,
		       errno);
		return -1;
	}
	// The copy and its password are one change: a kill between them leaves no copy that
	// holds an unknown password.
	if (!UPDTAccountChangeBegin(true))
		return -1;
	// A copy that was not made must not take the password: it would land on the account
	// that holds that name already.
	bool ok = made || ZEPAUserSet(NULL, &copy) == 0;
	if (!ok)
		syslog(LOG_ERR, "%s (%d) Failed to ZEPAUserSet() user [%s].", UPDT_SOURCE, __LINE__,
		       szFree);
	// Also for a copy made before: the files may not hold its password yet.
	ZEPAUSER *users[] = {&copy};
	char *crypts[] = {old->szPasswd};
	char *lms[] = {szLM};
	char *nts[] = {szNT};
	if (ok && ZEPAUserSetPasswd(users, crypts, lms, nts, 1) < 0) {
		syslog(LOG_ERR, "%s (%d) Failed to ZEPAUserSetPasswd() user [%s].", UPDT_SOURCE,
		       __LINE__, szName);
		ok = false;
	}
	if (!UPDTAccountChangeEnd(ok) || !ok)
		return -1;
	if (!made)
		ZEPALogSetByClass(ZEPA_LOG_CLASS_SYS2, 1, 0x11800e02, old->szName, szFree, "", "");
	return 0;
}
