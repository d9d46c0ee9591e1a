/*
 * Closes each non-null handle of a set and nulls every slot, trying them all even after a failure,
 * and returns -1 if any close failed.
 */
#include "bdb_private.h"
#include "error_state.h"

int BDbSetClose(ZEPABDB **ppHandles, int count)
{
	if (!ppHandles || count < 0) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	int rc = 0;
	for (int i = 0; i < count; i++) {
		if (ppHandles[i] && BDbCloseChecked(ppHandles[i]) < 0)
			rc = -1;
		ppHandles[i] = nullptr;
	}
	return rc;
}
