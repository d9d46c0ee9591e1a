/* Share database: the index "/tmp/.db.zepashare.0844" of "/usr/zepa/etc/smb.conf",
 * one packed record per share under its upper-cased name and the reserved sections as
 * list records; the build from smb.conf and the dump back to it. */
#ifndef ZEPA_SHARE_DB_H
#define ZEPA_SHARE_DB_H

#include <stdint.h>

#include "molb_hash.h"
#include "molb_list.h"
#include "zepa_share.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEPA_SHARE_DB_PATH     "/tmp/.db.zepashare.0844"
#define ZEPA_SHARE_DB_TMP_PATH "/tmp/.db.zepashare.tmp"
#define ZEPA_SMB_CONF_PATH     "/usr/zepa/etc/smb.conf"
#define ZEPA_SMB_CONF_TMP_PATH "/usr/zepa/etc/smb.conf.tmp"

/* A packed value: 0, the six string offsets, fType, browseable, ftpWriteOnly, the
 * value's length and the record size (4-byte fields), then the strings. */
void *ZEPAShareDBPack(const ZEPASHARE *pShare);
/* The value must hold as many bytes as its length field says (ShareDBValueIsSound);
 * a value whose offsets or sizes disagree is refused with 0x4000. */
int32_t ZEPAShareDBUnPack(const void *pValue, ZEPASHARE **ppShare);
/* 1 when a stored value of cbValue bytes carries that length in its length field,
 * else 0 with 0x4000. */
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
