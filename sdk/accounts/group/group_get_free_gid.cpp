/*
 * Finds an unused group id. The search starts one past the id kept as current in the gid index's
 * metadata or, when that entry is absent, one past the highest key in the index, then probes ids
 * in turn, wrapping from ZEPA_GID_MAX to ZEPA_GID_FIRST_FREE, until it comes back to its start.
 */
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "bdb_private.h"
#include "group_private.h"
#include "zepa_group_db.h"

using namespace zepa_group;

namespace {

/* 1 free, 0 taken, -1 the index could not be read. */
int IsFree(ZEPABDB *pGid, int32_t gid)
{
	char szKey[16];
	// Keys are zero-padded to six digits and keep their NUL: gid 1001 becomes "001001", 7 bytes.
	int cbKey = snprintf(szKey, sizeof szKey, "%06d", gid) + 1;
	BDbBuffer value;
	if (ZEPABDbGet(pGid, szKey, cbKey, &value.p, &value.cb) == 0)
		return 0;
	return MOLBErrorGet() == MOLB_ERR_NOT_FOUND ? 1 : -1;
}

}

int32_t ZEPAGroupGetFreeGid(ZEPAGROUPDB *pDb)
{
	if (!pDb || !pDb->pGRPGID)
		return -1;
	int32_t last = 0;
	int64_t start;
	if (BDbMetaIntGet(pDb->pGRPGID, ZEPABDB_KEY_CURRENT_GID, ZEPABDB_KEY_CURRENT_GID_LEN,
	                  &last) == 0) {
		start = (int64_t)last + 1;
	} else if (MOLBErrorGet() == MOLB_ERR_NOT_FOUND) {
		BDbBuffer key, value;
		if (ZEPABDbCursorSetType(pDb->pGRPGID, BDB_CURSOR_LAST) < 0)
			return -1;
		if (ZEPABDbCursorGet(pDb->pGRPGID, 1, &key.p, &key.cb, &value.p, &value.cb) == 0) {
			std::string text(static_cast<const char *>(key.p), key.cb);
			// The last key in cursor order is read as the highest id; zero-padding makes byte
			// order follow numeric order for ids of up to six digits.
			start = (int64_t)atoi(text.c_str()) + 1;
		} else if (MOLBErrorGet() == MOLB_ERR_DB_END) {
			/* no group yet */
			start = ZEPA_GID_FIRST_FREE;
		} else {
			return -1;
		}
	} else {
		MOLB_SET_ERROR(MOLB_ERR_DB_READ);
		return -1;
	}
	// A start at or below ZEPA_GID_FIRST_FREE, or past ZEPA_GID_MAX (as when the stored id is the
	// maximum itself), restarts the search at ZEPA_GID_FIRST_FREE.
	if (start < ZEPA_GID_FIRST_FREE + 1 || start > ZEPA_GID_MAX)
		start = ZEPA_GID_FIRST_FREE;
	int32_t gid = (int32_t)start;
	do {
		int avail = IsFree(pDb->pGRPGID, gid);
		if (avail < 0)
			return -1;
		if (avail)
			return gid;
		gid = gid == ZEPA_GID_MAX ? ZEPA_GID_FIRST_FREE : gid + 1;
	} while (gid != start);
	MOLB_SET_ERROR(MOLB_ERR_NO_FREE_GID);
	return -1;
}
