/* User names in share and group lists: renames carried into every list, and lists as
 * found in a text file turned into the names of existing users and groups. None of
 * these takes a lock; the callers hold the account locks. */
#ifndef ZEPA_USER_LIST_H
#define ZEPA_USER_LIST_H

#include <stdint.h>

#include "molb_hash.h"
#include "zepa_group_db.h"
#include "zepa_user_db.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The rename map: upper-cased old name -> new name, an empty value removing the name.
 * 1 changed (*pszOut a new heap text), 0 unchanged (*pszOut is szList), -1. */
int ZEPAUserModifyListConfig(char *szList, char **pszOut, int *pcbOut, MOLBSZHASH *pMap);
int ZEPAUserModifySmbConf(MOLBSZHASH *pMap);
int ZEPAUserModifyGroup(MOLBSZHASH *pMap);

/* The names that exist, as stored, without repeats or "nobody", joined by ','. The
 * text in *pszOut is grown with ZEPACheckAndRealloc; the caller frees it. */
int ZEPAUserGetValidUserList(char **ppszNames, char **pszOut, int *pcbOut);
int ZEPAUserGetValidUserList2(const char *szList, char **pszOut, int *pcbOut,
                              ZEPAGROUPDB *pGroupDb, ZEPAUSERDB *pUserDb);
int UserGetValidUserList(char **ppszNames, char **pszOut, int *pcbOut, ZEPAGROUPDB *pGroupDb,
                         ZEPAUSERDB *pUserDb);

#ifdef __cplusplus
}
#endif

#endif
