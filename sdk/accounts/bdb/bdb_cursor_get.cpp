/*
 * Steps a handle's cursor through the B-tree and copies the key and data into caller buffers that
 * grow as needed. The handle's cursor type, set by ZEPABDbCursorSetType, picks the direction of
 * each step. With fSkipMeta equal to 1, records whose key starts with '#' are passed over. The
 * stored type then becomes NEXT or PREV, so later calls keep walking from there.
 */
#include <errno.h>
#include <syslog.h>

#include "bdb_private.h"
#include "error_state.h"

namespace {

// Maps a cursor type to its seq flag; any unlisted value steps forward.
unsigned SeqFlag(int type)
{
	switch (type) {
	case BDB_CURSOR_CURRENT:
		return R_CURSOR;
	case BDB_CURSOR_FIRST:
		return R_FIRST;
	case BDB_CURSOR_LAST:
		return R_LAST;
	case BDB_CURSOR_PREV:
		return R_PREV;
	default:
		return R_NEXT;
	}
}

} // namespace

int ZEPABDbCursorGet(ZEPABDB *pDb, int fSkipMeta, void **ppKey, int *pcbKey, void **ppData,
                     int *pcbData)
{
	if (!pDb || !pDb->db || !ppKey || !pcbKey || !ppData || !pcbData) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	// CURRENT positions at the caller's key, so *ppKey must already hold one.
	if (pDb->cursorType == BDB_CURSOR_CURRENT && (!*ppKey || *pcbKey <= 0)) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	for (;;) {
		DBT key, data;
		ZEPABDbDBTSet(&key, nullptr, 0);
		ZEPABDbDBTSet(&data, nullptr, 0);
		if (pDb->cursorType == BDB_CURSOR_CURRENT)
			ZEPABDbDBTSet(&key, *ppKey, *pcbKey);
		int rc = pDb->db->seq(pDb->db, &key, &data, SeqFlag(pDb->cursorType));
		if (rc < 0) {
			int err = errno;
			return MOLB_LOG_ERROR(LOG_ERR, BDbErrnoCode(BDB_CALL_SEQ, err),
			                      "%s:%d errno=%d/%m, db->seq failed.", err);
		}
		// seq returns 1 once no record is left in the walk's direction.
		if (rc == 1) {
			MOLB_SET_ERROR(MOLB_ERR_DB_END);
			return -1;
		}
		if (ZEPABDbDBTCopyOut(&key, ppKey, pcbKey) < 0 ||
		    ZEPABDbDBTCopyOut(&data, ppData, pcbData) < 0)
			return -1;
		// A skipped meta record has already been copied into the caller's buffers; the next record
		// read overwrites it.
		if (fSkipMeta != 1 || key.size == 0 || *static_cast<const char *>(key.data) != '#')
			return 0;
		// past a meta record the walk goes on in its direction; a positioned step forward
		if (pDb->cursorType == BDB_CURSOR_FIRST || pDb->cursorType == BDB_CURSOR_CURRENT)
			pDb->cursorType = BDB_CURSOR_NEXT;
		else if (pDb->cursorType == BDB_CURSOR_LAST)
			pDb->cursorType = BDB_CURSOR_PREV;
	}
}
