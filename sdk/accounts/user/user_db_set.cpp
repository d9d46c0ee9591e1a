#include <crypt.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <syslog.h>
#include <time.h>

#include <memory>
#include <string>
#include <vector>

#include "account_txn.h"
#include "error_state.h"
#include "fault_sim.h"
#include "holders.h"
#include "molb_string.h"
#include "molb_unicode.h"
#include "user_private.h"
#include "zepa_encoding_smb.h"

namespace {

#pragma push_macro("MOLB_SOURCE")
#undef MOLB_SOURCE
#define MOLB_SOURCE "user_db_key"

/* The name upper-cased into a key buffer of ZEPA_USER_KEY_SIZE bytes; its length without
 * the NUL, or -1 (logged) when it cannot be formed. */
int UserDBKey(const char *szName, char *szKey)
{
	int cch = MOLBUnicodeUTF8StrUpper(szName, szKey, ZEPA_USER_KEY_SIZE);
	// a result that did not fit comes back as "" with its full length
	if (cch <= 0 || cch >= ZEPA_USER_KEY_SIZE || static_cast<int>(strlen(szKey)) != cch) {
		syslog(LOG_ERR, "%s:%d MOLBUnicodeUTF8StrUpper failed [%s]", MOLB_SOURCE, __LINE__,
		       szName);
		szKey[0] = '\0';
		return -1;
	}
	return cch;
}

#pragma pop_macro("MOLB_SOURCE")

std::string Hex(const unsigned char (&hash)[ZEPA_SMB_HASH_SIZE])
{
	char hex[2 * ZEPA_SMB_HASH_SIZE + 1];
	for (int i = 0; i < ZEPA_SMB_HASH_SIZE; i++)
		snprintf(hex + 2 * i, 3, "%02X", hash[i]);
	return hex;
}

std::string Printf(const char *szFormat, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char *szFormat, ...)
{
	va_list args;
	va_start(args, szFormat);
	char *text = nullptr;
	int cch = vasprintf(&text, szFormat, args);
	va_end(args);
	std::string out = cch >= 0 ? std::string(text, cch) : std::string();
	free(text);
	return out;
}

bool Store(ZEPABDB *db, const char *szKey, int cbKey, const std::string &record)
{
	return ZEPABDbSet(db, szKey, cbKey, record.c_str(), static_cast<int>(record.size()) + 1) == 0;
}

// The caller's home and gecos are put back whatever the outcome.
struct Restore {
	ZEPAUSER *user;
	char *home;
	char *gecos;
	~Restore()
	{
		user->szHome = home;
		user->szGecos = gecos;
	}
};

} // namespace

int ZEPAUserDBSet(ZEPAUSERDB *pDb, const char *szOldKey, int cchOldKey, ZEPAUSER *pUser)
{
	if (!pDb || !pUser || !pDb->pPWDName || !pDb->pPWDUID || !pDb->pPWDSMB ||
	    !pDb->pPWDZepaser || !pDb->pPWDShadow || (szOldKey && cchOldKey < 0)) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	// only local users are written; a domain name is not a valid local name
	if (!ZEPAUserNameIsValid(pUser->szName) || strchr(pUser->szName, '\\')) {
		MOLB_SET_ERROR(MOLB_ERR_USER_NAME);
		return -1;
	}
	// one line per record: a break or a stray separator would forge another user's line
	if (!UserFieldIsClean(pUser->szPasswd, true) || !UserFieldIsClean(pUser->szGecos, true) ||
	    !UserFieldIsClean(pUser->szMail, true) || !UserFieldIsClean(pUser->szHome, false) ||
	    !UserFieldIsClean(pUser->szShell, false)) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	char key[ZEPA_USER_KEY_SIZE];
	int cchKey = UserDBKey(pUser->szName, key);
	if (cchKey < 0)
		return -1;
	int cbKey = cchKey + 1;

	molb::MallocPtr<ZEPAUSER> old;
	std::vector<std::string> oldSmb;
	if (!szOldKey) {
		if (ZEPAUserDBCheckExists(pDb, key, cchKey, nullptr, 0) == 1) {
			MOLB_SET_ERROR(MOLB_ERR_USER_EXISTS);
			return -1;
		}
	} else {
		ZEPAUSER *read = nullptr;
		if (ZEPAUserDBGet(pDb, szOldKey, &read) < 0) {
			free(read);
			MOLB_SET_ERROR(MOLB_ERR_USER_NOT_FOUND);
			return -1;
		}
		old.reset(read);
		void *data = nullptr;
		int cbData = 0;
		if (ZEPABDbGet(pDb->pPWDSMB, szOldKey, cchOldKey + 1, &data, &cbData) == 0) {
			std::string line(UserRecordText(data, cbData));
			ZEPABDbFree(data);
			std::string_view fields[7];
			if (UserSplitColon(line, fields, 7) != 7) {
				MOLB_SET_ERROR(MOLB_ERR_MALFORMED);
				return -1;
			}
			for (std::string_view f : fields)
				oldSmb.emplace_back(f);
		}
	}
	/* the handle's first write begins its change: its dump ends it, a close takes it back */
	if (zepa_accounts::AccountHandleChangeBegin(pDb) < 0)
		return -1;

	Restore restore{pUser, pUser->szHome, pUser->szGecos};
	char home[524];
	if (!pUser->szHome) {
		snprintf(home, sizeof home, "%s/%s", ZEPA_USER_HOME_BASE, pUser->szName);
		pUser->szHome = home;
	}
	if (!pUser->szShell)
		pUser->szShell = const_cast<char *>(ZEPA_USER_DEFAULT_SHELL);
	if (!pUser->szPasswd)
		pUser->szPasswd = const_cast<char *>("");
	if (!pUser->szMail)
		pUser->szMail = const_cast<char *>("");
	std::vector<char> gecos;
	if (pUser->szGecos) {
		gecos.resize(2 * strlen(pUser->szGecos) + 1);
		if (MOLBStrEncodeColon(pUser->szGecos, gecos.data(), static_cast<int32_t>(gecos.size())) < 0)
			return -1;
		pUser->szGecos = gecos.data();
	}

	// every record is made before the first one is stored, so a hash that cannot be
	// computed changes nothing
	char *packed = nullptr;
	int cbPacked = 0;
	if (ZEPAUserDBPack(pUser, &packed, &cbPacked) < 0) {
		free(packed);
		return -1;
	}
	std::string passwdLine(packed);
	free(packed);
	std::string miscLine = Printf("%s:%d:%s", pUser->szName, pUser->privilege, pUser->szMail);

	std::string crypted;
	bool changed = true;
	if (old && strcmp(pUser->szPasswd, old->szPasswd) == 0) {
		crypted = old->szPasswd;
		changed = false;
	} else {
		// the old salt is kept only where there is an MD5-crypt salt to keep
		const char *salt = old && ZEPAUserIsPasswdMD5Encrypt(old->szPasswd) == 1 ? old->szPasswd : "";
		char *hashed = SzSDKIWrapMD5Encrypt(pUser->szPasswd, salt);
		if (!hashed) {
			syslog(LOG_ERR, "%s:%d SzSDKIWrapMD5Encrypt failed. zepaerr=0x%04X", MOLB_SOURCE,
			       __LINE__, MOLBErrorGet());
			return -1;
		}
		crypted = hashed;
	}
	long today = static_cast<long>(time(nullptr) / 86400);
	std::string shadowLine =
		pUser->expire > 0
			? Printf("%s:%s:%ld:0:99999:7::%d:", pUser->szName, crypted.c_str(), today, pUser->expire)
			: Printf("%s:%s:%ld:0:99999:7:::", pUser->szName, crypted.c_str(), today);

	std::string lmHex, ntHex;
	if (changed || oldSmb.size() != 7) {
		unsigned char lm[ZEPA_SMB_HASH_SIZE], nt[ZEPA_SMB_HASH_SIZE];
		if (ZEPAEncodingSmbLMHash(pUser->szPasswd, lm, sizeof lm) < 0 ||
		    ZEPAEncodingSmbMD4Hash(pUser->szPasswd, nt, sizeof nt) < 0) {
			syslog(LOG_ERR, "%s:%d SMB password hash of %s failed. zepaerr=0x%04X", MOLB_SOURCE,
			       __LINE__, pUser->szName, MOLBErrorGet());
			return -1;
		}
		lmHex = Hex(lm);
		ntHex = Hex(nt);
	} else {
		lmHex = oldSmb[2].substr(0, 32);
		ntHex = oldSmb[3].substr(0, 32);
	}
	std::string smbLine = Printf("%s:%d:%s:%s:[U          ]:LCT-%08X:", pUser->szName, pUser->uid,
	                             lmHex.c_str(), ntHex.c_str(),
	                             static_cast<unsigned>(time(nullptr)));

	bool inPlace = false;
	if (szOldKey && ZEPAUserDBDelete(pDb, szOldKey) < 0) {
		// a protected user is changed in place under its own name, never renamed
		if (MOLBErrorGet() != MOLB_ERR_USER_PROTECTED || cchOldKey != cchKey ||
		    memcmp(szOldKey, key, cbKey) != 0)
			return -1;
		inPlace = true;
	}

	char uidKey[16];
	snprintf(uidKey, sizeof uidKey, "%06d", pUser->uid);
	bool ok = true;
	if (!Store(pDb->pPWDName, key, cbKey, passwdLine)) {
		syslog(LOG_ERR, "%s:%d ZEPABDbSet pPWDName %s failed. zepaerr=0x%04X", MOLB_SOURCE,
		       __LINE__, key, MOLBErrorGet());
		ok = false;
	} else if (!inPlace && ZEPABDbSet(pDb->pPWDUID, uidKey, static_cast<int>(strlen(uidKey)) + 1,
	                                  key, cbKey) < 0) {
		syslog(LOG_ERR, "%s:%d ZEPABDbSet pPWDUID failed. zepaerr=0x%04X", MOLB_SOURCE, __LINE__,
		       MOLBErrorGet());
		ok = false;
	} else if (!Store(pDb->pPWDZepaser, key, cbKey, miscLine)) {
		syslog(LOG_ERR, "%s:%d ZEPABDbSet pPWDZepaser failed. zepaerr=0x%04X", MOLB_SOURCE,
		       __LINE__, MOLBErrorGet());
		ok = false;
	} else if (!Store(pDb->pPWDShadow, key, cbKey, shadowLine)) {
		syslog(LOG_ERR, "%s:%d ZEPABDbSet pPWDShadow failed. zepaerr=0x%04X", MOLB_SOURCE,
		       __LINE__, MOLBErrorGet());
		ok = false;
	} else if (!Store(pDb->pPWDSMB, key, cbKey, smbLine)) {
		syslog(LOG_ERR, "%s:%d ZEPABDbSet pPWDSMB failed. zepaerr=0x%04X", MOLB_SOURCE, __LINE__,
		       MOLBErrorGet());
		ok = false;
	}
	// records held only in the cache are not stored: a full /tmp shows here
	if (!ok || UserDBSync(pDb) < 0) {
		UserDBMarkStale(pDb);
		return -1;
	}
	return 0;
}
