/* Private to the index files of the accounts layer: the errno mapping, fixed-width meta
 * values, safe opening of files under a shared /tmp and whole sets of files. */
#ifndef ZEPA_BDB_PRIVATE_H
#define ZEPA_BDB_PRIVATE_H

#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "zepa_bdb.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The Berkeley DB call whose failure is mapped to a code. */
enum BDbCall { BDB_CALL_GET, BDB_CALL_PUT, BDB_CALL_DEL, BDB_CALL_SEQ, BDB_CALL_CLOSE };

/* Code for a failed call with errno err; 0 where the call has none. */
int32_t BDbErrnoCode(int call, int err);

/* Meta values are 4 bytes, least significant first: the same bytes on the 32-bit
 * appliance and on a 64-bit build. A stored value of any other length is corrupt. */
int BDbMetaIntGet(ZEPABDB *pDb, const char *szKey, int cbKey, int32_t *pValue);
int BDbMetaIntSet(ZEPABDB *pDb, const char *szKey, int cbKey, int32_t value);

/* 1 when path is a regular file owned by us and writable by nobody else, 0 when it does
 * not exist, -1 otherwise (planted, symlinked, or not statable; errno set). */
int BDbFileIsSafe(const char *szPath, struct stat *pSt);

/* Removes the file at path, or moves a directory made at that name aside; 0 also when
 * nothing is there, -1 with errno otherwise. */
int BDbRemovePath(const char *szPath);

/* ZEPABDbOpen with the permission bits a new or reopened file gets. */
ZEPABDB *BDbOpenMode(const char *szPath, int flags, int fDup, mode_t mode);

/* ZEPABDbClose that reports: -1 when the sync or the close failed (logged, mapped). */
int BDbCloseChecked(ZEPABDB *pDb);

/* Writes the handle's changes out; a failure (a full /tmp) is logged and mapped. */
int BDbSync(ZEPABDB *pDb);

/* Removes the first record under the key whose data equals the given bytes; MOLB_ERR_NOT_FOUND when
 * there is none. Other records under the key stay. */
int BDbDeletePair(ZEPABDB *pDb, const void *pKey, int cbKey, const void *pData, int cbData);

/* One file of a set: path, whether its keys take duplicates, its permission bits. */
typedef struct {
	const char *szPath;
	int fDup;
	mode_t mode;
} BDBSETFILE;

/* Opens every file of a set. When any of them is missing or cannot be used (refused by
 * Berkeley DB, planted, symlinked) the whole set is removed and created afresh, each new
 * file marked "#ZEPA@DEPRECATED" = 0, and *pfCreated is 1. On failure nothing stays
 * open and no file created here is left behind. */
int BDbSetOpen(const BDBSETFILE *pFiles, int count, ZEPABDB **ppHandles, int *pfCreated);
/* Closes the open handles of a set (NULL entries skipped) and sets them NULL; -1 when any
 * sync or close failed. */
int BDbSetClose(ZEPABDB **ppHandles, int count);
/* Removes the files of a set that exist; -1 when one could not be removed. */
int BDbSetRemove(const BDBSETFILE *pFiles, int count);

/* The most files a set has (the user index). */
#define BDB_SET_MAX 5

/* Opens every file of a set as it is: 0, or -1 with nothing left open when one of them is
 * missing or cannot be used (logged unless it is missing). Creates nothing. */
int BDbSetOpenExisting(const BDBSETFILE *pFiles, int count, ZEPABDB **ppHandles);

/* Marks a live file "#ZEPA@DEPRECATED" = 1 for the processes that still hold it, when it
 * is a file of ours that opens; the error state is kept. */
void BDbRetireFile(const BDBSETFILE *pFile);

/* Fills the new files of a set, handles in the set's order: 0, or -1 with the code set. */
typedef int (*BDbSetFill)(ZEPABDB **ppHandles, void *pContext);

/* Builds a set under its temporaries and only then gives them the live names: each file
 * made new and marked "#ZEPA@DEPRECATED" = 0, filled, synced and closed; then renamed,
 * the first file last, and the replaced files marked 1. A kill at any point leaves the
 * live set as it was or with whole new files. The first temporary is held with a flock
 * for the whole build: one left by a killed build is removed, one of a running build is
 * waited for. 0 built; 1 another process's build has just ended (the caller opens the
 * live set again); -1 with the code set, and no temporary left behind. */
int BDbSetBuild(const BDBSETFILE *pTemps, const BDBSETFILE *pLive, int count, BDbSetFill fill,
                void *pContext);

/* The code a failed rebuild reports: a move, a full /tmp, no memory or no permission say
 * so; any other failure is the open's (MOLB_ERR_OPEN). Always -1. */
int BDbRebuildFailed(void);

#ifdef __cplusplus
}
#endif

#endif
