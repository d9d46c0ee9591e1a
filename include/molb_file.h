/* Text configuration files of the base library: key=value lines, whole lines and
 * [section] blocks, rewritten atomically, and the lock files that guard them. */
#ifndef MOLB_FILE_H
#define MOLB_FILE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Key=value files. */
int32_t MOLBFileLineKeyMatch(char *szLine, const char *szKey);
int32_t MOLBFileGetKeyValue(const char *szPath, const char *szKey, char *szBuf, int32_t cbBuf,
                            int32_t flags);
int32_t MOLBFileKeyValueIs(const char *szPath, const char *szKey, const char *szText);
int32_t MOLBFileSetKeyValue(const char *szPath, const char *szKey, const char *szValue,
                            const char *szPairFormat);
int32_t MOLBFileRemoveKey(const char *szPath, const char *szKey);
int32_t MOLBFileRemove(const char *szPath);
int32_t MOLBFileTruncate(const char *szPath);
int32_t MOLBFileAppendLog(const char *szPath, const char *szMessage);

/* Lock files under "/tmp/lock/": the argument of MOLBFileLock is the bits of the wanted
 * files with the flock operation in its low four bits (MOLB_LOCK_SH or MOLB_LOCK_EX). */
#define MOLB_LOCK_SH 5 /* LOCK_SH | LOCK_NB */
#define MOLB_LOCK_EX 6 /* LOCK_EX | LOCK_NB */
#define MOLB_LOCK_OP_MASK 0xF
int32_t MOLBFileLock(int32_t bitsAndOperation, int32_t seconds);
int32_t MOLBFileUnlock(int32_t bits);
int32_t MOLBFileLockCheckDir(void);
int32_t MOLBFileLockCloseAll(void);

#ifdef __cplusplus
}
#endif

#endif
