/*
 * Allocates one zeroed block holding the header, 8 bytes per bucket, and cbCapacity bytes of
 * string area; strings are added from just past the buckets.
 */
#include <stdlib.h>

#include "error_state.h"
#include "fault_sim.h"
#include "hash_private.h"

MOLBSZHASH *MOLBSzHashAllocator(int32_t cBuckets, int32_t cbCapacity)
{
	if (cBuckets <= 0 || cbCapacity < 0) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return nullptr;
	}
	// Summed in 64 bits so that an oversized block is refused as no memory.
	int64_t cb = MOLB_SZHASH_HEADER_SIZE + 8 * static_cast<int64_t>(cBuckets) + cbCapacity;
	void *block = cb > INT32_MAX || MOLB_FAULT(MOLB_FAULT_ALLOC) ? nullptr : calloc(1, cb);
	if (!block) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		return nullptr;
	}
	auto *pHash = static_cast<MOLBSZHASH *>(block);
	pHash->cbCapacity = cbCapacity;
	pHash->cbFree = cbCapacity;
	pHash->cBuckets = cBuckets;
	pHash->offNext = HashStringArea(cBuckets);
	return pHash;
}
