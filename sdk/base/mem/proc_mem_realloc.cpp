#include <stdlib.h>

#include "fault_sim.h"
#include "molb_proc.h"

/* After a NULL result the old block is gone: callers never keep a stale pointer. */
void *MOLBMemRealloc(void *pBlock, int32_t cbSize)
{
	if (cbSize <= 0) {
		free(pBlock);
		return nullptr;
	}
	if (MOLB_FAULT(MOLB_FAULT_ALLOC)) {
		free(pBlock);
		return nullptr;
	}
	if (!pBlock)
		return malloc(cbSize);
	void *grown = realloc(pBlock, cbSize);
	if (!grown)
		free(pBlock);
	return grown;
}
