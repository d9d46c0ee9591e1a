#include "hash_private.h"

int32_t MOLBSzHashKey(const char *szKey, int32_t cBuckets)
{
	if (!szKey || cBuckets <= 0)
		return -1;
	uint32_t sum = 0;
	const auto *p = reinterpret_cast<const unsigned char *>(szKey);
	/* Little-endian words, the last one padded with zero bytes, whatever the host. */
	for (uint32_t shift = 0; *p; p++, shift = (shift + 8) % 32)
		sum += static_cast<uint32_t>(*p) << shift;
	return static_cast<int32_t>(sum % static_cast<uint32_t>(cBuckets));
}
