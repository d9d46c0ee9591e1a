#include <stdlib.h>
#include <string.h>

#include "error_state.h"
#include "fault_sim.h"
#include "zepa_list_db.h"

void *ZEPAListDBPack(MOLBSZLIST *pList, int32_t cb)
{
	/* a count other than the block's own size would copy too little or read past it */
	if (!pList || cb <= 0 || cb != pList->cbSize) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return nullptr;
	}
	void *pRecord = MOLB_FAULT(MOLB_FAULT_ALLOC) ? nullptr : malloc(cb);
	if (!pRecord) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		return nullptr;
	}
	/* the block already holds offsets of a fixed width: its image is the record */
	memcpy(pRecord, pList, cb);
	return pRecord;
}
