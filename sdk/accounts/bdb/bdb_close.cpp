/*
 * Closes and frees a handle through BDbCloseChecked; only a null handle returns -1.
 */
#include "bdb_private.h"
#include "error_state.h"

int ZEPABDbClose(ZEPABDB *pDb)
{
	if (!pDb) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	BDbCloseChecked(pDb);
	return 0;
}
