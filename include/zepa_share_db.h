/* Share database: the index "/tmp/.db.zepashare.0844" of "/usr/zepa/etc/smb.conf",
 * one packed record per share under its upper-cased name and the reserved sections as
 * list records; the build from smb.conf and the dump back to it. */
#ifndef ZEPA_SHARE_DB_H
#define ZEPA_SHARE_DB_H

#include <stdint.h>
#include <stdio.h>
#include <time.h>

#include "molb_hash.h"
#include "molb_list.h"
#include "zepa_bdb.h"
#include "zepa_share.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEPA_SHARE_DB_PATH     "/tmp/.db.zepashare.0844"
#define ZEPA_SHARE_DB_TMP_PATH "/tmp/.db.zepashare.tmp"
#define ZEPA_SMB_CONF_PATH     "/usr/zepa/etc/smb.conf"
#define ZEPA_SMB_CONF_TMP_PATH "/usr/zepa/etc/smb.conf.tmp"

/* Handle of an open share database. */
typedef struct ZEPASHAREDB {
	ZEPABDB *pDb;
} ZEPASHAREDB;

/* Callbacks of ZEPAShareDBEnumInternal: begin and end both given or both NULL; the
 * filter returns 0 to take the share. */
typedef struct ZEPASHAREENUMOPS ZEPASHAREENUMOPS;
struct ZEPASHAREENUMOPS {
	int (*pfnBegin)(ZEPASHAREENUMOPS *pOps, void *pContext);
	int (*pfnFilter)(ZEPASHAREENUMOPS *pOps, ZEPASHARE *pShare, int32_t flags);
	void (*pfnEnd)(ZEPASHAREENUMOPS *pOps);
};

/* 1 created and built from smb.conf, 0 an existing file opened, -1. */
int32_t ZEPAShareDBOpenFile(ZEPASHAREDB **ppDb, const char *szPath);
ZEPASHAREDB *ZEPAShareDBOpen(void);
/* 1 rebuilt or reopened, 0 fresh, -1. */
int32_t ZEPAShareDBCheckAndRebuild(ZEPASHAREDB **ppDb);
void ZEPAShareDBClose(ZEPASHAREDB *pDb);
int32_t ZEPAShareDBSet(ZEPASHAREDB *pDb, const char *szOldName, const ZEPASHARE *pShare);
int32_t ZEPAShareDBGet(ZEPASHAREDB *pDb, const char *szName, ZEPASHARE **ppShare);
int32_t ZEPAShareDBDelete(ZEPASHAREDB *pDb, const char *szName);
/* szKey is the upper-cased name, cbKey its length without the NUL. */
int32_t ZEPAShareDBCheckExists(ZEPASHAREDB *pDb, const char *szKey, int32_t cbKey);
/* The next share in key order; -1 with MOLB_ERR_DB_END after the last. */
int32_t ZEPAShareDBCursorGet(ZEPASHAREDB *pDb, ZEPASHARE **ppShare);
int32_t ZEPAShareDBEnumInternal(ZEPASHAREDB *pDb, MOLBSZLIST **ppList, ZEPASHAREENUMOPS *pOps,
                                void *pContext, int32_t flags);

/* The build of a new database from smb.conf, section by section. */
int32_t ZEPAShareDBBuild(FILE *pConf, ZEPASHAREDB *pDb);
int32_t ShareDBSetOne(ZEPASHAREDB *pDb, MOLBSZLIST *pLines, MOLBSZHASH *pPairs, const char *szName,
                      int32_t secType);
void ShareDBClearOne(MOLBSZLIST *pLines, MOLBSZHASH *pPairs, int32_t secType);
ZEPASHARE *ShareAllocFromConf(const char *szName, MOLBSZHASH *pPairs);

/* smb.conf written anew from the database, then its time stamped into it. */
int32_t ZEPAShareDBDump(ZEPASHAREDB *pDb);
int32_t ReservedSectionDump(FILE *pOut, const void *pValue, int32_t cbValue);
int32_t GeneralSectionDump(FILE *pOut, const void *pValue, int32_t cbValue);
int32_t ShareDbConfSyncTimeSet(ZEPASHAREDB *pDb, time_t mtime);

/* A packed value: 0, the six string offsets, fType, browseable, ftpWriteOnly, the
 * value's length and the record size (4-byte fields), then the strings. */
void *ZEPAShareDBPack(const ZEPASHARE *pShare);
/* The value must hold as many bytes as its length field says (ShareDBValueIsSound);
 * a value whose offsets or sizes disagree is refused with MOLB_ERR_MALFORMED. */
int32_t ZEPAShareDBUnPack(const void *pValue, ZEPASHARE **ppShare);
/* 1 when a stored value of cbValue bytes carries that length in its length field,
 * else 0 with MOLB_ERR_MALFORMED. */
int32_t ShareDBValueIsSound(const void *pValue, int32_t cbValue);
int32_t ZEPAShareDBEnumTypeMatched(const ZEPASHARE *pShare, int32_t flags);

/* Share type and the keys "guest ok" and "writeable". */
int32_t ShareFTypeGetFromConf(const char *szGuestOk, const char *szWriteable);
int32_t ShareFTypeSetToConf(int32_t fType, char *szGuestOk, char *szWriteable, int32_t cbGuestOk,
                            int32_t cbWriteable);
/* Drops repeated and empty items of a comma list in place. */
int32_t RemoveSameUsers(char *szUserList);

#ifdef __cplusplus
}
#endif

#endif
