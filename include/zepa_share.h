/* Shares: the sections of the share configuration "/usr/zepa/etc/smb.conf" other than
 * the reserved ones, each one self-contained heap block. */
#ifndef ZEPA_SHARE_H
#define ZEPA_SHARE_H

#include <stdint.h>

#include "molb_list.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SHARE_FTYPE_GUEST_READ  1
#define SHARE_FTYPE_GUEST_WRITE 2
#define SHARE_FTYPE_NO_GUEST    4

#define SHARE_ENUM_INTERNAL 1
#define SHARE_ENUM_USB      2
#define SHARE_ENUM_ESATA    4

/* The header, then the strings packed against the block end: the name's NUL is the
 * last byte, an empty field points to it. Released with ZEPAShareFree. */
typedef struct ZEPASHARE {
	char *szName;
	char *szComment;
	char *szPath;
	char *szInvalidUsers; /* comma list; a group is written '@' and its name */
	char *szWriteList;
	char *szReadList;
	int32_t fType;        /* SHARE_FTYPE_* */
	int32_t browseable;
	int32_t ftpWriteOnly;
	int32_t cbAlloc;      /* bytes allocated for the block */
	int32_t cbData;       /* bytes of header and strings */
} ZEPASHARE;

ZEPASHARE *ZEPAShareAlloc(const ZEPASHARE *pTemplate);
void ZEPAShareFree(void *pBlock);
int32_t ZEPAShareNameIsValid(const char *szName);
int32_t ZEPAShareIsUsb(const char *szName);
int32_t ZEPAShareIsEsata(const char *szName);
/* 1 for "global", "home" and "printers" in any letter case, else 0. */
int32_t ZEPAShareSectionTypeGet(const char *szName);

/* The locked entry points: "lock_smb" shared around open, read and close. */
int32_t ZEPAShareEnum(MOLBSZLIST **ppList, int32_t flags);
int32_t ZEPAShareGet(const char *szName, ZEPASHARE **ppShare);

/* The text between the first '[' and the last ']' of a section line. */
int32_t ZEPAShareParseSectionName(const char *szLine, char *szBuf, int32_t cbBuf);

#ifdef __cplusplus
}
#endif

#endif
