/*
 * Allocates a hash with the default bucket count, raising capacity to the minimum.
 */
#include "hash_private.h"

MOLBSZHASH *MOLBSzHashAlloc(int32_t cbCapacity)
{
	if (cbCapacity < MOLB_SZHASH_MIN_CAPACITY)
		cbCapacity = MOLB_SZHASH_MIN_CAPACITY;
	return MOLBSzHashAllocator(MOLB_SZHASH_BUCKETS, cbCapacity);
}
