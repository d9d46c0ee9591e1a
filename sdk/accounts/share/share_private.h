/* Private helpers of the share family. */
#ifndef ZEPA_SHARE_PRIVATE_H
#define ZEPA_SHARE_PRIVATE_H

#include <stdint.h>
#include <string.h>

#include <string>
#include <string_view>

#include "zepa_share.h"

/* Fixed layout of a packed share value: a 4-byte prefix, the 44-byte header of the
 * appliance's block (six string offsets, three flags, length of the value, record
 * size), then the strings. Offsets count from byte 4. */
constexpr int32_t kSharePackPrefix = 4;
constexpr int32_t kSharePackHeader = 44;
constexpr int32_t kSharePackLengthAt = 40;
constexpr int32_t kShareMinValue = kSharePackPrefix + kSharePackHeader;

inline int32_t ShareLoad32(const void *p, int32_t at)
{
	int32_t v;
	memcpy(&v, static_cast<const char *>(p) + at, sizeof v);
	return v;
}

inline void ShareStore32(void *p, int32_t at, int32_t v)
{
	memcpy(static_cast<char *>(p) + at, &v, sizeof v);
}

/* The six string fields in field order (name first). */
inline char **ShareField(ZEPASHARE *p, int i)
{
	char **fields[] = {&p->szName, &p->szComment, &p->szPath, &p->szInvalidUsers,
	                   &p->szWriteList, &p->szReadList};
	return fields[i];
}

inline const char *ShareFieldText(const ZEPASHARE *p, int i)
{
	return *ShareField(const_cast<ZEPASHARE *>(p), i);
}

constexpr int kShareFieldCount = 6;

struct ZEPASHAREDB;
/* The store behind ZEPAShareDBSet, for the build from smb.conf, which changes no file. */
int32_t ShareDBStore(ZEPASHAREDB *pDb, const char *szOldName, const ZEPASHARE *pShare);

/* Size of the buffer of an upper-cased share name. */
constexpr int32_t kShareKeySize = 492;

/* The database key of a name: upper-cased, its length without the NUL, or -1 (a name
 * whose key does not fit is refused with MOLB_ERR_BAD_PARAM: it could never have been stored). */
int32_t ShareKey(const char *szName, char szKey[kShareKeySize]);

/* Builds the share index at path from smb.conf under a temporary ("/tmp/.db.zepashare.tmp"
 * for the live index, path + ".tmp" for another) and renames it over path when it is whole:
 * 0 built, 1 another process's build has just ended, -1 with the code set. */
int32_t ShareDBBuildFile(const char *szPath);

/* True when a text would add or split a line of smb.conf. */
inline bool ShareHasLineBreak(const char *sz)
{
	return sz && strpbrk(sz, "\r\n") != nullptr;
}

#endif
