/*
 * Looks up a group key in the name index and returns 1 if the key is found. When a buffer is
 * given, it also copies the stored line's text before its first ':' into that buffer.
 */
#include <string.h>

#include "group_private.h"
#include "zepa_group_db.h"

using namespace zepa_group;

int32_t ZEPAGroupDBCheckExists(ZEPAGROUPDB *pDb, const char *szKey, int32_t cbKey,
                               char *szBuf, int32_t cbBuf)
{
	if (!pDb || !pDb->pGRPName || !szKey || cbKey < 0 || cbBuf < 0 || (!szBuf && cbBuf > 0)) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return 0;
	}
	BDbBuffer line;
	// cbKey + 1 counts the key's NUL.
	if (ZEPABDbGet(pDb->pGRPName, szKey, cbKey + 1, &line.p, &line.cb) < 0) {
		MOLB_SET_ERROR(MOLB_ERR_GROUP_NOT_FOUND);
		return 0;
	}
	if (!szBuf)
		return 1;
	const char *text = line.Text();
	const char *colon = text ? strchr(text, ':') : nullptr;
	if (!colon) {
		if (cbBuf > 0)
			szBuf[0] = '\0';
		MOLB_SET_ERROR(MOLB_ERR_MALFORMED);
		return 0;
	}
	size_t cb = colon - text;
	// For the line "staff:x:100:", cb is 5, so cbBuf must be at least 6.
	if (cb + 1 > (size_t)cbBuf) {
		if (cbBuf > 0)
			szBuf[0] = '\0';
		return 0;
	}
	memcpy(szBuf, text, cb);
	szBuf[cb] = '\0';
	return 1;
}
