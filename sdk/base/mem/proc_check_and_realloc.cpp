/*
 * Makes sure a caller's heap buffer holds at least cbNeed bytes, keeping *pcbAlloc as its recorded
 * size. A NULL buffer is allocated zero-filled, a large enough one is left alone, and a short one
 * is grown through MOLBMemRealloc.
 */
#include <errno.h>
#include <stdlib.h>
#include <syslog.h>

#include "error_state.h"
#include "fault_sim.h"
#include "molb_proc.h"

int32_t ZEPACheckAndRealloc(void **ppData, int32_t *pcbAlloc, int32_t cbNeed)
{
	/* a bad request never touches the caller's buffer */
	if (!ppData || !pcbAlloc || cbNeed <= 0) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	if (!*ppData) {
		// The fault switch lets tests force the allocation to fail.
		void *data = MOLB_FAULT(MOLB_FAULT_ALLOC) ? nullptr : calloc(cbNeed, 1);
		if (!data) {
			return MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_NO_MEMORY,
			                      "%s:%d NULL == *ppData, NULL == malloc(%d). errno=%d/%m",
			                      cbNeed, errno);
		}
		*ppData = data;
		*pcbAlloc = cbNeed;
		return 0;
	}
	/* a buffer without a size cannot be judged */
	if (*pcbAlloc <= 0) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	// Never shrinks: asking for 10 bytes against 64 returns 0 with pointer and size unchanged.
	if (cbNeed <= *pcbAlloc)
		return 0;
	void *grown = MOLBMemRealloc(*ppData, cbNeed);
	if (!grown) {
		// MOLBMemRealloc has already freed the old block, so the pointer and size are cleared
		// instead of left stale.
		syslog(LOG_ERR, "%s:%d NULL != *ppData, cbNeed=[%d] > *pcbAlloc=[%d]. errno=%d/%m",
		       MOLB_SOURCE, __LINE__, cbNeed, *pcbAlloc, errno);
		*ppData = nullptr;
		*pcbAlloc = 0;
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		return -1;
	}
	*ppData = grown;
	*pcbAlloc = cbNeed;
	return 0;
}
