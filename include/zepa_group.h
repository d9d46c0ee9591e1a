/* Groups of the accounts layer: the group record, its one-line text form, and the
 * locked operations that read, create, modify and rename groups. */
#ifndef ZEPA_GROUP_H
#define ZEPA_GROUP_H

#include <grp.h>
#include <stdint.h>

#include "molb_list.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Kinds of group (type) and masks of the group walk. */
#define ZEPA_GROUP_LOCAL  1
#define ZEPA_GROUP_DOMAIN 2

/* Gids below this are built-in groups; up to ZEPA_GID_MAX the system hands them out. */
#define ZEPA_GID_FIRST_FREE 65536
#define ZEPA_GID_MAX        196607

/* One group in one heap block: the header, the member pointer array (NULL-terminated),
 * the name and the members; every pointer points into the block. Freed by
 * ZEPAGroupFree. */
typedef struct ZEPAGROUP {
	char *szName;
	int32_t gid;
	char **ppszMember;
	int32_t type;
	int32_t cbAlloc;
} ZEPAGROUP;

/* The group database handle (zepa_group_db.h). */
typedef struct ZEPAGROUPDB ZEPAGROUPDB;

int32_t ZEPAGroupAlloc2(ZEPAGROUP **ppGroup, const char *szName, int32_t gid,
                        char **ppszMember);
ZEPAGROUP *ZEPAGroupAlloc(const char *szLine);
void ZEPAGroupFree(ZEPAGROUP *pGroup);
/* The view borrows the record's strings and lives as long as the record. */
int32_t ZEPAGroupToUnixGroup(const ZEPAGROUP *pGroup, struct group *pUnix);
int32_t ZEPAGroupNameIsValid(const char *szName);
int32_t ZEPAGroupGetFreeGid(ZEPAGROUPDB *pDb);

/* Locked operations. */
int32_t ZEPAGroupGet(const char *szName, ZEPAGROUP **ppGroup);
int32_t ZEPAGroupSet(const char *szOldName, ZEPAGROUP *pGroup);
int32_t ZEPAGroupListMember(const char *szName, MOLBSZLIST **ppList);
#define ZEPA_SMMSP_ADD    1
#define ZEPA_SMMSP_RENAME 2
#define ZEPA_SMMSP_DELETE 3
int32_t ZEPASmmspGroupSet(const char *szOldUser, const char *szNewUser, int32_t operation);
/* 1 changed (*pszResult is a new heap text), 0 unchanged (*pszResult is szList), -1. */
int32_t ReplaceGrpInString(char *szList, char **pszResult, const char *szOldGroup,
                           const char *szNewGroup);

#ifdef __cplusplus
}
#endif

#endif
