#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <memory>

#include "account_txn.h"
#include "error_state.h"
#include "file_rewrite.h"
#include "holders.h"
#include "molb_conf.h"
#include "molb_file.h"
#include "molb_hash.h"
#include "molb_list.h"
#include "molb_proc.h"
#include "molb_string.h"
#include "molb_unicode.h"
#include "user_private.h"
#include "zepa_crypt_str.h"
#include "zepa_ftputil.h"
#include "zepa_group.h"
#include "zepa_group_db.h"
#include "zepa_netbkp.h"
#include "zepa_pulvane.h"
#include "zepa_share.h"
#include "zepa_share_db.h"
#include "zepa_user.h"
#include "zepa_user_db.h"
#include "zepa_user_list.h"

/* The steps of one user change. Each step's messages and error state keep the name of
 * the file it was known by (MOLB_SOURCE per section). */

/* Room for a stored name: upper-casing may shorten it, so more than a key. */
constexpr int kStoredNameSize = 1024;

/* The index key of a user's name; false when it has none, logged and with the code set
 * (MOLB_ERR_BAD_PARAM unless the upper-casing set one) as the caller's, at its line. */
static bool NameKey(const ZEPAUSER *pUser, char (&szKey)[ZEPA_USER_KEY_SIZE], const char *szSource,
                    int line)
{
	if (MOLBUnicodeUTF8StrUpper(pUser->szName, szKey, sizeof szKey) >= 0 && szKey[0] != '\0')
		return true;
	syslog(LOG_NOTICE, "%s:%d pUser->szName[%s] is BAD.", szSource, line, pUser->szName);
	if (MOLBErrorGet() == 0)
		MOLBErrorSetEx(MOLB_ERR_BAD_PARAM, szSource, line);
	return false;
}

#pragma push_macro("MOLB_SOURCE")
#undef MOLB_SOURCE
#define MOLB_SOURCE "user_set_new"

/* One created user stored in the index; 0, or -1 with the error code. */
static int UserSetNew(ZEPAUSERDB *pDb, ZEPAUSER *pUser)
{
	char szKey[ZEPA_USER_KEY_SIZE];
	if (!NameKey(pUser, szKey, MOLB_SOURCE, __LINE__))
		return -1;
	if (ZEPAUserDBCheckExists(pDb, szKey, static_cast<int>(strlen(szKey)), nullptr, 0) == 1) {
		return MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_USER_EXISTS, "%s:%d pUser->szName[%s] is EXIST.",
		                      pUser->szName);
	}
	if (pUser->gid == -1)
		pUser->gid = 100;
	const bool chosen = pUser->uid == -1;
	if (chosen) {
		int uid = ZEPAUserGetFreeUid(pDb);
		if (uid < 0) {
			syslog(LOG_ERR, "%s:%d ZEPAUserGetFreeUid failed. ZepaErr=[0x%04X]", MOLB_SOURCE,
			       __LINE__, MOLBErrorGet());
			return -1;
		}
		pUser->uid = uid;
	}
	if (ZEPAUserDBSet(pDb, nullptr, 0, pUser) < 0)
		return -1;
	if (!chosen)
		return 0;
	/* the user is stored already: a counter left half-written makes the index stale */
	if (ZEPABDbDelete(pDb->pPWDUID, "#CURRENT_UID", 12) < 0) {
		MOLB_SET_ERROR(MOLB_ERR_DB_DELETE);
		UserDBMarkStale(pDb);
		return -1;
	}
	int32_t uid = pUser->uid;
	if (ZEPABDbSet(pDb->pPWDUID, "#CURRENT_UID", 12, &uid, sizeof uid) < 0) {
		MOLB_SET_ERROR(MOLB_ERR_DB_WRITE);
		UserDBMarkStale(pDb);
		return -1;
	}
	return 0;
}

#pragma pop_macro("MOLB_SOURCE")

#pragma push_macro("MOLB_SOURCE")
#undef MOLB_SOURCE
#define MOLB_SOURCE "user_set_update"

namespace {

/* The home and the map entry are the caller's again whatever the outcome. */
struct Undo {
	ZEPAUSER *user;
	char *home;
	MOLBSZHASH *map = nullptr;
	char key[ZEPA_USER_KEY_SIZE];
	bool done = false;
	~Undo()
	{
		user->szHome = home;
		if (!done && map)
			SzMOLBSzHashRemove(map, key);
	}
};

} // namespace

/* szStoredOld (kStoredNameSize bytes) gets the old name as the index spells it. */
static int UserSetUpdate(ZEPAUSERDB *pDb, MOLBSZHASH **ppMap, const char *szOldName,
                         ZEPAUSER *pUser, char *szStoredOld)
{
	char szHome[524];
	snprintf(szHome, sizeof szHome, "%s/%s", ZEPA_USER_HOME_BASE, pUser->szName);
	Undo undo{pUser, pUser->szHome, nullptr, "", false};
	pUser->szHome = szHome;

	char szKey[ZEPA_USER_KEY_SIZE];
	if (!NameKey(pUser, szKey, MOLB_SOURCE, __LINE__))
		return -1;
	const bool newExists =
		ZEPAUserDBCheckExists(pDb, szKey, static_cast<int>(strlen(szKey)), nullptr, 0) == 1;
	if (MOLBUnicodeUTF8StrCaseCmp(szOldName, pUser->szName) == 0) {
		if (!newExists) {
			return MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_USER_NOT_FOUND,
			                      "%s:%d szOldName=[%s] is NOT EXIST.", szOldName);
		}
	} else if (newExists) {
		return MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_USER_EXISTS, "%s:%d pUser->szName[%s] is EXIST.",
		                      pUser->szName);
	}
	char szOldKey[ZEPA_USER_KEY_SIZE];
	if (MOLBUnicodeUTF8StrUpper(szOldName, szOldKey, sizeof szOldKey) < 0 || szOldKey[0] == '\0') {
		syslog(LOG_ERR, "%s:%d MOLBUnicodeUTF8StrUpper [%s] failed.", MOLB_SOURCE, __LINE__,
		       szOldName);
		if (MOLBErrorGet() == 0)
			MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	if (SzMOLBSzHashGetValue(*ppMap, szOldKey)) {
		return MOLB_LOG_ERROR(LOG_NOTICE, MOLB_ERR_BAD_PARAM, "%s:%d Duplicated key:[%s]",
		                      szOldKey);
	}
	const int cchOldKey = static_cast<int>(strlen(szOldKey));
	if (ZEPAUserDBCheckExists(pDb, szOldKey, cchOldKey, szStoredOld, kStoredNameSize) != 1) {
		return MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_USER_NOT_FOUND,
		                      "%s:%d szOldName=[%s] is NOT EXIST.", szOldName);
	}
	if (MOLBSzHashSetValue(ppMap, szOldKey, pUser->szName) < 0) {
		syslog(LOG_ERR, "%s:%d HashSetValue failed.", MOLB_SOURCE, __LINE__);
		return -1;
	}
	undo.map = *ppMap;
	memcpy(undo.key, szOldKey, sizeof undo.key);
	if (pUser->gid == -1)
		pUser->gid = 100;
	if (pUser->uid == -1) {
		ZEPAUSER *stored = nullptr;
		if (ZEPAUserDBGet(pDb, szOldKey, &stored) < 0) {
			syslog(LOG_ERR, "%s:%d ZEPAUserDBGet failed. ZepaErr=[0x%04X]", MOLB_SOURCE, __LINE__,
			       MOLBErrorGet());
			return -1;
		}
		pUser->uid = stored->uid;
		ZEPAUserFree(stored);
	}
	if (ZEPAUserDBSet(pDb, szOldKey, cchOldKey, pUser) < 0)
		return -1;
	undo.done = true;
	return 0;
}

#pragma pop_macro("MOLB_SOURCE")

#pragma push_macro("MOLB_SOURCE")
#undef MOLB_SOURCE
#define MOLB_SOURCE "user_set_ftp_chroot"

namespace {

using List = molb::Held<MOLBSZLIST, MOLBSzListFree>;

} // namespace

/* The FTP chroot list follows renames; 0, or -1. */
static int UserSetFtpChroot(char **ppszOld, ZEPAUSER **ppUser, const unsigned char *pDone,
                            int count)
{
	List removed{PslMOLBSzListAlloc(1024)}, added{PslMOLBSzListAlloc(1024)},
		chroot{PslMOLBSzListAlloc(1024)};
	if (!removed.p || !added.p || !chroot.p) {
		return MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_NO_MEMORY, "%s:%d Failed to malloc list.");
	}
	chroot.p->sortMode = MOLB_SZLIST_SORTED_NOCASE;
	if (ZEPAFTPEnumChrootUser(&chroot.p) < 0) {
		syslog(LOG_ERR, "%s:%d ZEPAFTPEnumChrootUser failed!! zepaerr=0x%04X", MOLB_SOURCE, __LINE__,
		       MOLBErrorGet());
		return -1;
	}
	for (int i = 0; i < count; i++) {
		if (!pDone[i] || !ppszOld[i] || strcmp(ppszOld[i], ppUser[i]->szName) == 0 ||
		    MOLBSzListCaseFind(chroot.p, ppszOld[i]) < 0)
			continue;
		if (MOLBSzListPush(&removed.p, ppszOld[i]) < 0 ||
		    MOLBSzListPush(&added.p, ppUser[i]->szName) < 0) {
			syslog(LOG_ERR, "%s:%d MOLBSzListPush failed!! zepaerr=0x%04X", MOLB_SOURCE, __LINE__,
			       MOLBErrorGet());
			return -1;
		}
	}
	if (removed.p->cItems == 0 || added.p->cItems == 0)
		return 0;
	if (ZEPAFTPDeleteChrootUser(removed.p) < 0) {
		syslog(LOG_ERR, "%s:%d ZEPAFTPDeleteChrootUser failed!! zepaerr=0x%04X", MOLB_SOURCE,
		       __LINE__, MOLBErrorGet());
		return -1;
	}
	if (ZEPAFTPAddChrootUser(added.p) < 0) {
		syslog(LOG_ERR, "%s:%d ZEPAFTPAddChrootUser failed!! zepaerr=0x%04X", MOLB_SOURCE, __LINE__,
		       MOLBErrorGet());
		return -1;
	}
	return 0;
}

#pragma pop_macro("MOLB_SOURCE")

#pragma push_macro("MOLB_SOURCE")
#undef MOLB_SOURCE
#define MOLB_SOURCE "user_set_guest_afpd"

namespace {

const char kConf[] = ZEPA_AFPD_CONF_FILE;
const char kTemp[] = ZEPA_AFPD_CONF_FILE ".tmp";

int Edit(const ZEPAUSER *pUser)
{
	if (access(kConf, F_OK) != 0) {
		return MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_NO_FILE, "%s:%d %s not found!", kConf);
	}
	/* cp writes through a link it finds at its target: the temporary is made first,
	 * with the mode cp would give a new copy */
	struct stat st;
	mode_t mask = umask(0);
	umask(mask);
	molb::OwnerMode om;
	om.keepOld = false;
	om.mode = (stat(kConf, &st) == 0 ? st.st_mode & 07777 : 0644) & ~mask;
	molb::FileRewrite temp(kConf, kTemp);
	if (temp.Create(om, true, false) != 0 || temp.Finish() != 0 ||
	    ZEPAProcExec("/bin/cp", "-Rf", kConf, kTemp) < 0) {
		syslog(LOG_ERR, "%s:%d /bin/cp -Rf %s %s failed!", MOLB_SOURCE, __LINE__, kConf, kTemp);
		return -1;
	}
	char line[1024];
	if (MOLBFileGetLine(kTemp, "-uamlist", line, sizeof line, 0) <= 0)
		return 0;
	/* a record without a password text is not taken for an open guest */
	const bool open = pUser->szPasswd && pUser->szPasswd[0] == '\0';
	if (MOLBFileReplaceSubStr(kTemp, open ? "uams_noguest.so" : "uams_guest.so",
	                          open ? "uams_guest.so" : "uams_noguest.so") == -1 ||
	    temp.Rename() != 0)
		return -1;
	return 0;
}

} // namespace

/* The AFP guest login follows the password of "guest". */
static int SDKISetGuestAfpd(const ZEPAUSER *pUser)
{
	if (Edit(pUser) == 0)
		return 0;
	syslog(LOG_ERR, "%s:%d SDKISetGuestAfpd failed. zepaerr=0x%04X", MOLB_SOURCE, __LINE__,
	       MOLBErrorGet());
	return -1;
}

#pragma pop_macro("MOLB_SOURCE")

#pragma push_macro("MOLB_SOURCE")
#undef MOLB_SOURCE
#define MOLB_SOURCE "user_net_backup_auth_user_set"

namespace {

/* "hash|scrambled" of a plain password; false when none can be made from it. */
bool BuildSecret(const char *szPasswd, char (&szSecret)[3074])
{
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
	return snprintf(szSecret, sizeof szSecret, "%s|%s", szCrypt, b64) < static_cast<int>(sizeof szSecret);
}

const char *AsRoot(const char *szName)
{
	return szName && strcmp(szName, "admin") == 0 ? "root" : szName;
}

int Apply(const char *szOld, const ZEPAUSER *pUser)
{
	if (!pUser->szPasswd) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	const char *szNew = pUser->szName;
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
				return 0;
			}
		} else if (!BuildSecret(pUser->szPasswd, szSecret)) {
			syslog(LOG_ERR, "%s:%d no secret for [%s], rsync account left unchanged", MOLB_SOURCE,
			       __LINE__, szNew);
			return -1;
		}
	}
	int rc = 0;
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

/* The rsync server account and its mail-group membership follow the user. */
static int NetBackupAuthUserSet(const char *szOldName, const ZEPAUSER *pUser)
{
	if (Apply(szOldName, pUser) == 0)
		return 0;
	syslog(LOG_ERR, "%s:%d NetBackupAuthUserSet [%s] failed. zepaerr=0x%04X", MOLB_SOURCE, __LINE__,
	       szOldName ? szOldName : "", MOLBErrorGet());
	return -1;
}

#pragma pop_macro("MOLB_SOURCE")

#pragma push_macro("MOLB_SOURCE")
#undef MOLB_SOURCE
#define MOLB_SOURCE "user_set_home"

namespace {

using Share = molb::Held<ZEPASHARE, ZEPAShareFree>;

/* The folder itself, never what a link planted in its place points to. */
bool GiveFolder(const char *szPath, const ZEPAUSER *pUser)
{
	int fd = open(szPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	if (fd < 0)
		return false;
	bool ok = fchown(fd, pUser->uid, pUser->gid) == 0;
	close(fd);
	return ok;
}

} // namespace

/* Home folders of the changed users: made, or moved after a rename; with fBack a move is
 * taken back (a change that could not be committed). A folder that is there already is
 * taken as it is, and a move whose folder has moved already does nothing. */
static void UserSetHomes(char **ppszOld, ZEPAUSER **ppUser, const unsigned char *pDone,
                         int count, bool fBack)
{
	Share homes;
	if (ZEPAShareGet("homes", &homes.p) < 0 || !homes.p)
		return;
	for (int i = 0; i < count; i++) {
		if (!pDone[i])
			continue;
		const ZEPAUSER *user = ppUser[i];
		char szNew[524];
		snprintf(szNew, sizeof szNew, "%s/%s", homes.p->szPath, user->szName);
		if (!ppszOld[i]) {
			if (fBack)
				continue;
			if (mkdir(szNew, 0755) != 0 && errno != EEXIST) {
				syslog(LOG_ERR, "%s:%d mkdir user home folder failed. errno:%d, message:%m",
				       MOLB_SOURCE, __LINE__, errno);
				return;
			}
			if (!GiveFolder(szNew, user))
				syslog(LOG_ERR, "%s:%d chown user home folder failed.", MOLB_SOURCE, __LINE__);
		} else if (strcmp(ppszOld[i], user->szName) != 0) {
			char szOld[524];
			snprintf(szOld, sizeof szOld, "%s/%s", homes.p->szPath, ppszOld[i]);
			const char *from = fBack ? szNew : szOld, *to = fBack ? szOld : szNew;
			struct stat st;
			if (lstat(from, &st) != 0)
				continue;
			/* the names go to the kernel as they are: no shell ever reads them */
			if (rename(from, to) != 0)
				syslog(LOG_ERR, "%s:%d cmd failed:rename %s %s.", MOLB_SOURCE, __LINE__, from, to);
		}
	}
}

#pragma pop_macro("MOLB_SOURCE")

namespace {

/* The failed step's code, MOLB_ERR_LOWER_LAYER when it set none. */
int StepFailed()
{
	if (MOLBErrorGet() == 0)
		MOLB_SET_ERROR(MOLB_ERR_LOWER_LAYER);
	return -1;
}

/* The AFP guest login and the rsync accounts of the changed users; 0, or -1 with the
 * failed step's code. */
int FollowUsers(char **ppszOld, ZEPAUSER **ppUser, const unsigned char *pDone, int count)
{
	for (int i = 0; i < count; i++) {
		if (!pDone[i])
			continue;
		if (strcmp(ppUser[i]->szName, "guest") == 0) {
			MOLBErrorSet(0);
			/* without the AFP server's file there is no guest login to keep in step */
			if (SDKISetGuestAfpd(ppUser[i]) < 0 && (access(kConf, F_OK) == 0 || errno != ENOENT))
				return StepFailed();
		}
		MOLBErrorSet(0);
		if (NetBackupAuthUserSet(ppszOld[i], ppUser[i]) < 0)
			return StepFailed();
	}
	return 0;
}

struct Held {
	MOLBSZHASH *map = nullptr;
	unsigned char *done = nullptr;
	/* the old names as stored, which a case-only rename may spell otherwise */
	char **stored = nullptr;
	char **olds = nullptr;
	int count = 0;
	UserChangeHold accounts{MOLB_SOURCE};
	/* 0, or -1 when the locks could not be released */
	int Release()
	{
		accounts.CloseDb();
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
		return accounts.ReleaseLocks();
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
	if (held.accounts.Lock(MOLB_LOCK_ACCOUNTS) < 0)
		return -1;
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
	held.accounts.db = ZEPAUserDBOpen();
	if (!held.accounts.db) {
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
			if (UserSetNew(held.accounts.db, user) < 0) {
				syslog(LOG_NOTICE, "%s:%d UserSetNew() failed. zepaerr=0x%04X", MOLB_SOURCE, __LINE__,
				       MOLBErrorGet());
				continue;
			}
		} else {
			char szStored[kStoredNameSize];
			if (UserSetUpdate(held.accounts.db, &held.map, ppszOldName[i], user, szStored) < 0) {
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
		held.accounts.CloseDb();
		change.Commit();
		held.Release();
		return -1;
	}
	if (ZEPAUserDBDump(held.accounts.db) < 0) {
		syslog(LOG_ERR, "%s:%d ZEPAUserDBDump failed. zepaerr=0x%04X", MOLB_SOURCE, __LINE__,
		       MOLBErrorGet());
		MOLBErrorKept kept;
		UserDBMarkStale(held.accounts.db);
		held.accounts.CloseDb();
		change.RollBack();
		held.Release();
		return -1;
	}
	held.accounts.CloseDb();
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
	 * rolls their files back with the account files, and none is lost after it; one that
	 * fails takes the whole change back, so that no password parts from its secret or
	 * its guest login */
	if (FollowUsers(olds, ppUser, held.done, count) < 0) {
		MOLBErrorKept kept;
		change.RollBack();
		held.Release();
		return -1;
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
