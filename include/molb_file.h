/* Text configuration files of the base library: key=value lines, whole lines and
 * [section] blocks, rewritten atomically, and the lock files that guard them. */
#ifndef MOLB_FILE_H
#define MOLB_FILE_H

#include <stdint.h>

#include "molb_hash.h"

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

/* Line files. Find flags: without OP_FIND_PREFIX or OP_FIND_SUFFIX the key may stand
 * anywhere in the line; OP_ADD_AFTER is for MOLBFileAddLine only. */
#define OP_FIND_LAST   0x1
#define OP_FIND_PREFIX 0x2
#define OP_FIND_SUFFIX 0x4
#define OP_ADD_AFTER   0x200
#define OP_FIND_NOCASE 0x400
int32_t MOLBFileLineMatch(const char *szLine, const char *szKey, int32_t flags);
int32_t MOLBFileGetLine(const char *szPath, const char *szKey, char *szBuf, int32_t cbBuf,
                        int32_t flags);
int32_t MOLBFileSetLine(const char *szPath, const char *szKey, const char *szText, int32_t flags);
int32_t MOLBFileAddLine(const char *szPath, const char *szKey, const char *szLine, int32_t flags);
int32_t MOLBFileReplaceSubStr(const char *szPath, const char *szOld, const char *szNew);

/* [section] files: a header is '[' as the first byte and ']' as the last one before
 * trailing white space; a section's pairs run to the next line that begins with '['. */
int32_t MOLBFileIsSectionLine(const char *szLine, int32_t cbLine);
int32_t MOLBFileMatchSection(const char *szLine, int32_t cbLine, const char *szSection);
/* Adds the section's pairs to *ppHash (which may move); the hash's key count. */
int32_t MOLBFileGetSection(const char *szPath, const char *szSection, MOLBSZHASH **ppHash);
/* 1 added at the end through a new copy of the file renamed over it, 0 when the
 * section exists already (nothing written, no code set), -1 on failure. */
int32_t ErrMOLBFileAddSection(const char *szPath, const char *szSection, MOLBSZHASH *pPairs,
                              const char *szPairFormat);
/* Replaces the old section by the new name (NULL: the old one) and the pairs in one
 * rewrite of the file, keeping its comment lines; 1, or 0 with MOLB_ERR_NOT_FOUND when
 * it is absent. */
int32_t ErrMOLBFileSetSection(const char *szPath, const char *szOldSection,
                              const char *szNewSection, MOLBSZHASH *pPairs,
                              const char *szPairFormat);
#define MOLB_SECTION_REPLACE 1
int32_t MOLBFileModifySection(const char *szPath, const char *szOldSection,
                              const char *szNewSection, MOLBSZHASH *pPairs,
                              const char *szPairFormat, int32_t mode);

/* Lock files under "/tmp/lock/": the argument of MOLBFileLock is the bits of the wanted
 * files with the flock operation in its low four bits (MOLB_LOCK_SH or MOLB_LOCK_EX). */
#define MOLB_LOCK_SH 5 /* LOCK_SH | LOCK_NB */
#define MOLB_LOCK_EX 6 /* LOCK_EX | LOCK_NB */
#define MOLB_LOCK_OP_MASK 0xF
/* One bit per lock file, in the order a set is taken. */
#define MOLB_LOCK_ZEPAINFO 0x800    /* lock_zepainfo: /etc/zepainfo.conf */
#define MOLB_LOCK_PW       0x10     /* lock_pw: the user files */
#define MOLB_LOCK_GR       0x20     /* lock_gr: the group files */
#define MOLB_LOCK_RC       0x80     /* lock_rc */
#define MOLB_LOCK_HOST     0x100    /* lock_host */
#define MOLB_LOCK_SMB      0x40     /* lock_smb: smb.conf and the shares */
#define MOLB_LOCK_EXPORTS  0x200    /* lock_exports */
#define MOLB_LOCK_NW       0x400    /* lock_nw */
#define MOLB_LOCK_APPLE    0x1000   /* lock_apple */
#define MOLB_LOCK_SNMP     0x2000   /* lock_snmp */
#define MOLB_LOCK_WIN      0x4000   /* lock_win */
#define MOLB_LOCK_TAPEBKP  0x8000   /* lock_tapebkp */
#define MOLB_LOCK_CONNECT  0x10000  /* lock_connect */
#define MOLB_LOCK_USBIDMAP 0x20000  /* lock_usbidmap */
#define MOLB_LOCK_DUSERUID 0x40000  /* lock_duseruid */
#define MOLB_LOCK_DUSERGID 0x80000  /* lock_dusergid */
#define MOLB_LOCK_FSTAB    0x100000 /* lock_fstab */
#define MOLB_LOCK_HOTSWAP  0x200000 /* lock_hotswap */
#define MOLB_LOCK_RSYNC    0x400000 /* lock_rsync: the rsync server's accounts */
/* What an account change holds for its whole run. */
#define MOLB_LOCK_ACCOUNTS (MOLB_LOCK_PW | MOLB_LOCK_GR | MOLB_LOCK_SMB)
int32_t MOLBFileLock(int32_t bitsAndOperation, int32_t seconds);
int32_t MOLBFileUnlock(int32_t bits);
int32_t MOLBFileLockCheckDir(void);
int32_t MOLBFileLockCloseAll(void);

#ifdef __cplusplus
}
#endif

#endif
