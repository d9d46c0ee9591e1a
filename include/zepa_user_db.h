/* Users: the user record, the five index files of the user database (by name, by uid,
 * SMB password, misc and shadow lines) and the writes to them. */
#ifndef ZEPA_USER_DB_H
#define ZEPA_USER_DB_H

#include <stdint.h>

#include "zepa_bdb.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEPA_USER_TYPE_LOCAL  1
#define ZEPA_USER_TYPE_DOMAIN 2 /* the name holds a backslash */

#define ZEPA_USER_PRIVILEGE_ADMIN  31
#define ZEPA_USER_PRIVILEGE_DOMAIN 3

/* The account files that hold the users, and the AFP service's file with its guest login. */
#define ZEPA_PASSWD_FILE    "/etc/passwd"
#define ZEPA_SHADOW_FILE    "/etc/shadow"
#define ZEPA_USER_CONF_FILE "/etc/zepauser.conf"
#define ZEPA_SMBPASSWD_FILE "/usr/zepa/etc/private/smbpasswd"
#define ZEPA_AFPD_CONF_FILE "/usr/zepa/etc/afpd.conf"

/* Live and rebuild bases of the index files, and the suffix of each file. */
#define ZEPA_USER_DB_BASE        "/tmp/.db.user"
#define ZEPA_USER_DB_TMP_BASE    "/tmp/.db.user.tmp"
#define ZEPA_USER_DB_SUFFIX_NAME   ".name.0844"
#define ZEPA_USER_DB_SUFFIX_UID    ".uid.0844"
#define ZEPA_USER_DB_SUFFIX_SMB    ".smb.0844"
#define ZEPA_USER_DB_SUFFIX_MISC   ".misc.0844"
#define ZEPA_USER_DB_SUFFIX_SHADOW ".shadow.0844"

/* Key buffers: a name upper-cased as UTF-8, with its NUL. */
#define ZEPA_USER_KEY_SIZE 492

/* One heap block: this header, then the strings name, password, gecos, home, shell and
 * mail, each with its NUL. The first seven fields are those of ZEPAUSERPASSWD. */
typedef struct {
	char *szName;   /* as created; a domain user's holds a backslash */
	char *szPasswd; /* the shadow line's crypt string; "" for domain users */
	int uid;        /* -1 for domain users */
	int gid;        /* -1 for domain users */
	char *szGecos;  /* plain text (decoded) */
	char *szHome;
	char *szShell;
	int expire;     /* account-expiry day since the epoch; 0 or less: none */
	char *szMail;
	int type;       /* ZEPA_USER_TYPE_* */
	int privilege;  /* misc line's second field; 31 admin, 3 domain, 0 without one */
	int cbAlloc;    /* allocated bytes of the block */
} ZEPAUSER;

/* An unpacked passwd line: the header, then name, password, gecos, home and shell. */
typedef struct {
	char *szName;
	char *szPasswd;
	int uid;
	int gid;
	char *szGecos;
	char *szHome;
	char *szShell;
} ZEPAUSERPASSWD;

/* An unpacked shadow line: the header, then name and password. */
typedef struct {
	char *szName;
	char *szPasswd;
	int lastChange;
	int min;
	int max;
	int warn;
	int inactive;
	int expire;
	int flag;
} ZEPAUSERSHADOW;

typedef struct {
	ZEPABDB *pPWDName;    /* upper-cased name -> passwd line */
	ZEPABDB *pPWDUID;     /* "%06d" uid -> upper-cased name, duplicates allowed */
	ZEPABDB *pPWDSMB;     /* upper-cased name -> SMB password line */
	ZEPABDB *pPWDZepaser; /* upper-cased name -> misc line */
	ZEPABDB *pPWDShadow;  /* upper-cased name -> shadow line */
} ZEPAUSERDB;

/* The record and the user database. */
int ZEPAUserAlloc(ZEPAUSER **ppUser, const char *szName, const char *szPasswd, int uid,
                  int gid, const char *szGecos, const char *szHome, const char *szShell,
                  int expire, const char *szMail, int privilege);
/* 1 when some file was created and the set built, 0 when all were opened, -1. */
int ZEPAUserDBOpenFile(ZEPAUSERDB **ppDb, const char *szBase);
/* The live set, checked for freshness, or NULL. */
ZEPAUSERDB *ZEPAUserDBOpen(void);
int ZEPAUserDBClose(ZEPAUSERDB *pDb);
int ZEPAUserDBGet(ZEPAUSERDB *pDb, const char *szKey, ZEPAUSER **ppUser);
/* 1 exists (szOut, when given, gets the stored spelling), 0 not or failure. */
int ZEPAUserDBCheckExists(ZEPAUSERDB *pDb, const char *szKey, int cchKey, char *szOut,
                          int cbOut);
/* pRecord is a ZEPAUSER or a ZEPAUSERPASSWD; the result is the line's length with NUL. */
int ZEPAUserDBPack(const void *pRecord, char **ppBuf, int *pcbBuf);
int ZEPAUserDBPasswdUnpack(const char *szLine, ZEPAUSERPASSWD **ppRecord, int *pcbRecord);
int ZEPAUserDBShadowUnpack(const char *szLine, ZEPAUSERSHADOW **ppRecord, int *pcbRecord);

/* Writes. */
#define ZEPA_USER_UID_MIN 1024
#define ZEPA_USER_UID_MAX 3072
#define ZEPA_USER_NAME_MAX_CHARS 64
#define ZEPA_USER_HOME_BASE "/var/services/homes"
#define ZEPA_USER_DEFAULT_SHELL "/bin/csh"

/* szOldKey NULL creates the user; otherwise the user under the old key is replaced. */
int ZEPAUserDBSet(ZEPAUSERDB *pDb, const char *szOldKey, int cchOldKey, ZEPAUSER *pUser);
/* The crypt string (crypt()'s static buffer, valid until the next call), or NULL. */
char *SzSDKIWrapMD5Encrypt(const char *szPlain, const char *szSalt);
int ZEPAUserIsPasswdMD5Encrypt(const char *szText);
char UserSaltChar(int n);
int ZEPAUserNameIsValid(const char *szName);
int ZEPAUserDBDelete(ZEPAUSERDB *pDb, const char *szKey);
int ZEPAUserGetFreeUid(ZEPAUSERDB *pDb);

/* Defined with the build and rebuild of the user database and the user operations. */
int ZEPAUserDBBuild(ZEPAUSERDB *pDb);
int ZEPAUserDBCheckAndRebuild(ZEPAUSERDB **ppDb);
int ZEPAUserIsGuestSupported(void);

/* Build, rebuild and dump of the user database: the index files filled from the text
 * files, the freshness check, and the text files written anew from the index files. */
int UserDBPasswdBuild(ZEPAUSERDB *pDb);
int UserDBNextUidBuild(ZEPAUSERDB *pDb);
int UserDBGetLineBuild(ZEPABDB *pFile, const char *szPath, const char *szSeparators);
/* 0 when imported or when there is nothing to import (not a domain member, SMB off). */
int UserDBDomainBuild(ZEPABDB *pNameFile);
int UserDbConfSyncTimeSet(ZEPAUSERDB *pDb);
int ZEPAUserDBRebuild(void);
int ZEPAUserDBDump(ZEPAUSERDB *pDb);
int ZEPAUserRenameTmpFiles(void);
int ZEPAUserRemoveTmpFiles(void);

#ifdef __cplusplus
}
#endif

#endif
