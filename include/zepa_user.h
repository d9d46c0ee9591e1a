/* User operations: users read by name and by uid, their SMB hash texts, the local user
 * list, enumerations and counts by kind, and the guest-support setting. Each read holds
 * the shared "lock_pw" lock around its database access. */
#ifndef ZEPA_USER_H
#define ZEPA_USER_H

#include <stdint.h>

#include "molb_hash.h"
#include "molb_list.h"
#include "zepa_user_db.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One node of the local user list; every node and name is a heap block of its own. */
typedef struct ZEPALOCALUSERINFO {
	int32_t uid;
	int32_t gid;
	char *szName;
	struct ZEPALOCALUSERINFO *pNext;
} ZEPALOCALUSERINFO;

/* Kinds of ZEPAUserEnum and ZEPAUserTotalNum. */
#define USER_ENUM_LOCAL       0x1
#define USER_ENUM_DOMAIN      0x2
#define USER_ENUM_DOMAIN_USED 0x4

int32_t ZEPAUserFree(ZEPAUSER *pUser);
int32_t ZEPAUserGet(const char *szName, ZEPAUSER **ppUser);
int32_t ZEPAUserGetByUid(int32_t uid, ZEPAUSER **ppUser);
/* Both buffers must be exactly 33 bytes. */
int32_t ZEPAUserGetSmbPasswd(const char *szName, char *szLM, int32_t cbLM, char *szNT,
                             int32_t cbNT);
int32_t ZEPALocalUserInfoEnum(ZEPALOCALUSERINFO **ppHead);
int32_t ZEPALocalUserInfoFree(ZEPALOCALUSERINFO **ppHead);
int32_t ZEPAUserEnum(MOLBSZLIST **ppList, int32_t kinds);
int32_t ZEPAUserTotalNum(int32_t kinds);
int32_t ZEPAUserGetRemainNum(void);
int32_t ZEPAUserIsGuestSupported(void);
/* Appends the domain users that share write lists name, alone or through a group,
 * each once; the number pushed. */
int32_t ZEPAUserPushDUserUsed(MOLBSZLIST **ppList);
/* User changes under the exclusive account locks. An old name NULL creates the user;
 * a uid or gid of -1 is chosen and written back into the record. */
int ZEPAUserSetMulti(char **ppszOldName, ZEPAUSER **ppUser, int count);
int ZEPAUserSet(char *szOldName, ZEPAUSER *pUser);
/* Password material the caller already holds (crypt, LM and NT texts) for each user. */
int ZEPAUserSetPasswd(ZEPAUSER **ppUser, char **ppszCrypt, char **ppszLM, char **ppszNT,
                      int count);
/* 1 pushed, 0 not a domain name or seen before in any letter case, -1 on failure. */
int32_t UserPushDUserOne(const char *szName, MOLBSZLIST **ppList, MOLBSZHASH **ppSeen);

#ifdef __cplusplus
}
#endif

#endif
