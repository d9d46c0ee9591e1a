/* The group database: three index files of "/etc/group" and "/etc/group_desc" (by
 * name, by gid, descriptions), their build, freshness check, rebuild and dump. The
 * functions here take no lock; their callers hold the account locks. */
#ifndef ZEPA_GROUP_DB_H
#define ZEPA_GROUP_DB_H

#include <grp.h>
#include <stdint.h>
#include <stdio.h>

#include "molb_hash.h"
#include "zepa_bdb.h"
#include "zepa_group.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEPA_GROUP_DB_BASE     "/tmp/.db.group"
#define ZEPA_GROUP_DB_TMP_BASE "/tmp/.db.group.tmp"
#define ZEPA_GROUP_FILE        "/etc/group"
#define ZEPA_GROUP_DESC_FILE   "/etc/group_desc"
#define ZEPA_GROUP_FILE_TMP    "/etc/group_tmp"
#define ZEPA_GROUP_DESC_TMP    "/etc/group_desc.tmp"
#define ZEPA_DOMAIN_GROUP_FILE "/usr/zepa/etc/private/domain_group"

struct ZEPAGROUPDB {
	ZEPABDB *pGRPName;
	ZEPABDB *pGRPGID;
	ZEPABDB *pGRPDesc;
};

/* Records and lines. */
int32_t ZEPAGroupDBUnpack(const char *szLine, ZEPAGROUP **ppGroup);
int32_t ZEPAGroupDBPackFromUnix(struct group *pUnix, char **pszBuf, int32_t *pcbBuf);

/* Index operations on an open handle. */
int32_t ZEPAGroupDBCheckExists(ZEPAGROUPDB *pDb, const char *szKey, int32_t cbKey,
                               char *szBuf, int32_t cbBuf);
int32_t ZEPAGroupDBGetByCursor(ZEPAGROUPDB *pDb, ZEPAGROUP **ppGroup, int32_t kindMask,
                               int32_t fAllGroups);
int32_t ZEPAGroupDBSet(ZEPAGROUPDB *pDb, const char *szOldKey, int32_t cbOldKey,
                       ZEPAGROUP *pGroup);
int32_t ZEPAGroupDBDelete(ZEPAGROUPDB *pDb, const char *szKey, int32_t cbKey);

/* Open, build, freshness, rebuild, dump. */
int32_t ZEPAGroupDBOpenFile(ZEPAGROUPDB **ppDb, const char *szBase);
ZEPAGROUPDB *ZEPAGroupDBOpen(void);
void ZEPAGroupDBClose(ZEPAGROUPDB *pDb);
int32_t ZEPAGroupDBBuild(ZEPAGROUPDB *pDb);
int32_t GroupDBDomainBuild(ZEPABDB *pNameDb);
int32_t ZEPAGroupDBCheckAndRebuild(ZEPAGROUPDB **ppDb);
int32_t ZEPAGroupDBRebuild(void);
int32_t GroupDbConfSyncTimeSet(ZEPAGROUPDB *pDb, FILE *pGroupFile, FILE *pDescFile);
int32_t ZEPAGroupDBDump(ZEPAGROUPDB *pDb);
int32_t GroupDBLoadHash(ZEPABDB *pDb, MOLBSZHASH **ppHash);
int32_t GROUPIRenameTempFiles(void);
int32_t GROUPIRemoveTempFiles(void);

#ifdef __cplusplus
}
#endif

#endif
