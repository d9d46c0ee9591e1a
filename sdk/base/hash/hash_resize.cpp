/*
 * Allocates a table of the given sizes and rehashes pHash into it; pHash itself is not freed.
 */
#include "error_state.h"
#include "hash_private.h"

MOLBSZHASH *MOLBSzHashResize(MOLBSZHASH *pHash, int64_t cBuckets, int64_t cbCapacity)
{
	// At 8 bytes a bucket, the whole block must fit a 32-bit size.
	if (MOLB_SZHASH_HEADER_SIZE + 8 * cBuckets + cbCapacity > INT32_MAX) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		return nullptr;
	}
	MOLBSZHASH *pNew = MOLBSzHashAllocator(static_cast<int32_t>(cBuckets),
	                                       static_cast<int32_t>(cbCapacity));
	if (pNew)
		MOLBSzHashRehash(pHash, pNew);
	return pNew;
}
