/* Index files of the accounts layer: a small handle around a Berkeley DB btree (1.85
 * interface), its meta records and the tests built on them. */
#ifndef ZEPA_BDB_H
#define ZEPA_BDB_H

#include <stdint.h>
#include <time.h>

#include <db_185.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Cursor types: how the next ZEPABDbCursorGet step moves. */
#define BDB_CURSOR_CURRENT 1 /* the smallest stored key not below the caller's key */
#define BDB_CURSOR_FIRST   2
#define BDB_CURSOR_LAST    3
#define BDB_CURSOR_NEXT    4
#define BDB_CURSOR_PREV    5

/* Meta records: keys beginning with '#', each with the stored key length that is part
 * of the file format; the value is always 4 bytes. */
#define ZEPABDB_KEY_SYNC_TIME       "#ZEPA@SYNC@TIME"
#define ZEPABDB_KEY_SYNC_TIME_LEN   15
#define ZEPABDB_KEY_DEPRECATED      "#ZEPA@DEPRECATED"
#define ZEPABDB_KEY_DEPRECATED_LEN  17 /* with its NUL */
#define ZEPABDB_KEY_EXPIRE_TIME     "#ZEPA@EXPIRE@TIME"
#define ZEPABDB_KEY_EXPIRE_TIME_LEN 17
#define ZEPABDB_KEY_CURRENT_UID     "#CURRENT_UID"
#define ZEPABDB_KEY_CURRENT_UID_LEN 12
#define ZEPABDB_KEY_CURRENT_GID     "#CURRENT_GID"
#define ZEPABDB_KEY_CURRENT_GID_LEN 12

/* A database file below this size is stale whatever its stamps say. */
#define ZEPABDB_MIN_FILE_SIZE 8192
/* A domain import older than this many seconds is stale. */
#define ZEPABDB_DOMAIN_EXPIRE_SECONDS 300

typedef struct {
	DB *db;         /* the open btree file */
	int cursorType; /* BDB_CURSOR_*; BDB_CURSOR_NEXT after open */
} ZEPABDB;

/* flags as for open(2); fDup 1 lets several records share a key. */
ZEPABDB *ZEPABDbOpen(const char *szPath, int flags, int fDup);
/* Always frees the handle; a failed sync or close is logged and leaves its code. */
int ZEPABDbClose(ZEPABDB *pDb);

/* Records are copied into growable caller buffers (NULL: allocated), freed with
 * ZEPABDbFree; the size is set to the record's length. */
int ZEPABDbGet(ZEPABDB *pDb, const void *pKey, int cbKey, void **ppData, int *pcbData);
int ZEPABDbSet(ZEPABDB *pDb, const void *pKey, int cbKey, const void *pData, int cbData);
int ZEPABDbDelete(ZEPABDB *pDb, const void *pKey, int cbKey);
int ZEPABDbCursorSetType(ZEPABDB *pDb, int type);
/* With BDB_CURSOR_CURRENT *ppKey / *pcbKey give the key to position at. */
int ZEPABDbCursorGet(ZEPABDB *pDb, int fSkipMeta, void **ppKey, int *pcbKey, void **ppData,
                     int *pcbData);
int ZEPABDbDBTSet(DBT *pDbt, const void *pData, int cbData);
int ZEPABDbDBTCopyOut(const DBT *pDbt, void **ppData, int *pcbData);
void ZEPABDbFree(void *pData);

/* Meta records. The Get functions take *ppValue NULL and hand out a 4-byte buffer. */
int ZEPABDbConfSyncTimeSet(ZEPABDB *pDb, time_t mtime);
int ZEPABDbConfSyncTimeGet(ZEPABDB *pDb, int32_t **ppValue);
/* 1 stale (stamp differs or is missing), 0 fresh, -1 failure. */
int ZEPABDbIsNeedToRebuild(ZEPABDB *pDb, time_t mtime);
int ZEPABDbDeprecatedSet(ZEPABDB *pDb, int flag);
int ZEPABDbDeprecatedGet(ZEPABDB *pDb);
int ZEPABDbDomainExpireTimeSet(ZEPABDB *pDb);
int ZEPABDbDomainExpireTimeGet(ZEPABDB *pDb, int32_t **ppValue);
int ZEPABDbDomainIsNeedToRebuild(ZEPABDB *pDb);

#ifdef __cplusplus
}
#endif

#endif
