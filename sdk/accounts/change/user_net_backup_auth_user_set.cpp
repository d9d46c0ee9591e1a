/*
 * Keeps a user's rsync server account and its ZEPASmmspGroupSet group membership in step with an
 * added, renamed or removed user. NetBackupAuthUserSet passes the work to Apply, which checks
 * whether the old and the new name are rsync users and picks an add, a delete or a modify from
 * that. The secret is built or fetched first, then the group is changed, then the secret is
 * written. BuildSecret joins a hash and a base64 form of a scrambled password, and AsRoot maps
 * "admin" to "root" for modify calls only.
 */
#include <string.h>
#include <syslog.h>

#include "error_state.h"
#include "molb_string.h"
#include "user_set_private.h"
#include "zepa_crypt_str.h"
#include "zepa_group.h"
#include "zepa_netbkp.h"

namespace {

/* "hash|scrambled" of a plain password; false when none can be made from it. */
bool BuildSecret(const char *szPasswd, char (&szSecret)[3074])
{
	// The scrambled buffer is encoded whole, all 769 bytes, so its base64 text has a fixed length
	// of 1028 characters, and with a hash under 769 the joined secret always fits the 3074 buffer.
	char szCrypt[769];
	char scrambled[769];
	if (ZEPANetBkpCryptPass(szPasswd, szCrypt, sizeof szCrypt) < 0 ||
	    ZEPAStrCrypt(szPasswd, scrambled, sizeof scrambled) < 0)
		return false;
	const char *b64 = SzBase64EncodeOneLine(reinterpret_cast<const unsigned char *>(scrambled),
	                                        sizeof scrambled);
	if (!b64) {
		syslog(LOG_ERR, "%s:%d SzBase64EncodeOneLine() failed!", MOLB_SOURCE, __LINE__);
		return false;
	}
	// snprintf returns the length it wanted to write, so 3074 or more means the secret was cut,
	// and false is returned instead.
	return snprintf(szSecret, sizeof szSecret, "%s|%s", szCrypt, b64) < static_cast<int>(sizeof szSecret);
}

const char *AsRoot(const char *szName)
{
	// Only the exact lowercase "admin" is mapped, and a null name stays null.
	return szName && strcmp(szName, "admin") == 0 ? "root" : szName;
}

int Apply(const char *szOld, const ZEPAUSER *pUser)
{
	if (!pUser->szPasswd) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	const char *szNew = pUser->szName;
	// A null old name means a new user, so it can never count as an old rsync user.
	const bool isOld = szOld && ZEPANetBackupIsRsyncUser(szOld);
	const bool isNew = ZEPANetBackupIsRsyncUser(szNew);
	if (!isOld && !isNew)
		return 0;
	char szSecret[3074] = "";
	if (isNew) {
		if (ZEPAUserIsPasswdMD5Encrypt(pUser->szPasswd)) {
			/* the password did not change: only a stored secret can be carried over */
			if (!isOld || ZEPANetBackupGetServerPasswd(szOld, szSecret, sizeof szSecret) < 0) {
				syslog(LOG_ERR,
				       "%s:%d ZEPANetBackupGetServerPasswd() failed!! szOldName=[%s], zepaerr=[0x%04X]",
				       MOLB_SOURCE, __LINE__, szOld ? szOld : "", MOLBErrorGet());
				/* never an empty secret: the account is left as it is */
				syslog(LOG_ERR, "%s:%d no secret for [%s], rsync account left unchanged",
				       MOLB_SOURCE, __LINE__, szNew);
				// Returning 0 lets the rest of the user change go on while the rsync account keeps
				// what it had.
				return 0;
			}
		} else if (!BuildSecret(pUser->szPasswd, szSecret)) {
			syslog(LOG_ERR, "%s:%d no secret for [%s], rsync account left unchanged", MOLB_SOURCE,
			       __LINE__, szNew);
			// Unlike the unchanged-password case, a new password that yields no secret fails the
			// change.
			return -1;
		}
	}
	int rc = 0;
	// Only the new name is an rsync user: add the group member and the account. Only the old one:
	// delete both. Both: rename the group member if the names differ, then modify the account.
	if (!isOld) {
		if (ZEPASmmspGroupSet(nullptr, szNew, ZEPA_SMMSP_ADD) < 0) {
			syslog(LOG_ERR, "%s:%d ZEPASmmspGroupSet() add [%s] failed!! zepaerr=0x%04X", MOLB_SOURCE,
			       __LINE__, szNew, MOLBErrorGet());
			return -1;
		}
		rc = ZEPANetBackupSetServerPasswd(nullptr, szNew, szSecret, ZEPA_NETBKP_ADD);
	} else if (!isNew) {
		if (ZEPASmmspGroupSet(szOld, nullptr, ZEPA_SMMSP_DELETE) < 0) {
			syslog(LOG_ERR, "%s:%d ZEPASmmspGroupSet() delete [%s] failed!! zepaerr=0x%04X",
			       MOLB_SOURCE, __LINE__, szOld, MOLBErrorGet());
			return -1;
		}
		rc = ZEPANetBackupSetServerPasswd(szOld, nullptr, nullptr, ZEPA_NETBKP_DELETE);
	} else {
		// strcmp is case-sensitive, so a rename that changes only letter case still renames the
		// group member.
		if (strcmp(szOld, szNew) != 0 && ZEPASmmspGroupSet(szOld, szNew, ZEPA_SMMSP_RENAME) < 0) {
			syslog(LOG_ERR, "%s:%d ZEPASmmspGroupSet() modify [%s]->[%s] failed!! zepaerr=0x%04X",
			       MOLB_SOURCE, __LINE__, szOld, szNew, MOLBErrorGet());
			return -1;
		}
		rc = ZEPANetBackupSetServerPasswd(AsRoot(szOld), AsRoot(szNew), szSecret, ZEPA_NETBKP_MODIFY);
	}
	if (rc < 0) {
		syslog(LOG_ERR, "%s:%d ZEPANetBackupSetServerPasswd() failed", MOLB_SOURCE, __LINE__);
		return -1;
	}
	return 0;
}

} // namespace

int NetBackupAuthUserSet(const char *szOldName, const ZEPAUSER *pUser)
{
	if (Apply(szOldName, pUser) == 0)
		return 0;
	syslog(LOG_ERR, "%s:%d NetBackupAuthUserSet [%s] failed. zepaerr=0x%04X", MOLB_SOURCE, __LINE__,
	       szOldName ? szOldName : "", MOLBErrorGet());
	return -1;
}
