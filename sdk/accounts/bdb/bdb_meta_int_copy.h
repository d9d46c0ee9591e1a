/* Private to the meta record readers that hand out a new 4-byte buffer. */
#ifndef ZEPA_BDB_META_INT_COPY_H
#define ZEPA_BDB_META_INT_COPY_H

#include <stdlib.h>

#include "bdb_private.h"
#include "error_state.h"
#include "fault_sim.h"

/* Reads a meta int and hands it out in a newly allocated int32_t that the caller frees. */
static inline int BDbMetaIntCopyOut(ZEPABDB *pDb, const char *szKey, int cbKey, int32_t **ppValue)
{
	/* *ppValue must be null on entry, so a buffer the caller still holds is never replaced. */
	if (!pDb || !ppValue || *ppValue) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	int32_t value;
	if (BDbMetaIntGet(pDb, szKey, cbKey, &value) < 0)
		return -1;
	/* When MOLB_FAULT(MOLB_FAULT_ALLOC) is true, allocation is skipped and the out-of-memory path
	   runs. */
	int32_t *out = MOLB_FAULT(MOLB_FAULT_ALLOC) ? nullptr
	                                            : static_cast<int32_t *>(malloc(sizeof(int32_t)));
	if (!out) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		return -1;
	}
	*out = value;
	*ppValue = out;
	return 0;
}

#endif
