/*
 * Copies a DBT's bytes into a caller buffer grown by ZEPACheckAndRealloc, then sets the stored
 * length.
 */
#include <string.h>
#include <syslog.h>

#include "bdb_private.h"
#include "error_state.h"
#include "molb_proc.h"

int ZEPABDbDBTCopyOut(const DBT *pDbt, void **ppData, int *pcbData)
{
	// The size must fit an int, because lengths are handed back as int.
	if (!pDbt || !ppData || !pcbData || pDbt->size > 0x7FFFFFFF) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	int cbRecord = static_cast<int>(pDbt->size);
	// an empty record still gets a buffer the caller can free
	if (ZEPACheckAndRealloc(ppData, pcbData, cbRecord > 0 ? cbRecord : 1) < 0) {
		return MOLB_LOG_ERROR(LOG_ERR, MOLBErrorGet(),
		                      "%s:%d ZEPACheckAndRealloc failed. zepaerr=0x%04X", MOLBErrorGet());
	}
	// A zero-length record leaves a 1-byte buffer and a length of 0.
	if (cbRecord > 0)
		memcpy(*ppData, pDbt->data, cbRecord);
	*pcbData = cbRecord;
	return 0;
}
