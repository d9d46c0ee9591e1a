/*
 * Sets the direction of the next ZEPABDbCursorGet, from CURRENT through PREV.
 */
#include "bdb_private.h"
#include "error_state.h"

int ZEPABDbCursorSetType(ZEPABDB *pDb, int type)
{
	if (!pDb || type < BDB_CURSOR_CURRENT || type > BDB_CURSOR_PREV) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	pDb->cursorType = type;
	return 0;
}
