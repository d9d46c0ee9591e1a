#include <algorithm>

#include "hash_private.h"

MOLBSZHASH *MOLBSzHashGrow(MOLBSZHASH *pHash, int64_t need)
{
	int64_t cBuckets = pHash->cBuckets;
	int64_t cKeys = pHash->cKeys;
	/* Single precision, as the appliance computes it: the bucket order depends on it. */
	float ratio = static_cast<float>(cBuckets - cKeys) / static_cast<float>(cBuckets);
	int64_t cNewBuckets = cBuckets;
	if (ratio < 0.25f)
		cNewBuckets = std::max(4 * cBuckets - 5, cBuckets + 1); /* a 1-bucket table must not shrink */
	int64_t cbCapacity = pHash->cbCapacity;
	if (pHash->cbFree > need) {
		if (cNewBuckets == cBuckets)
			return pHash;
	} else if (cKeys == 0) {
		cbCapacity += cBuckets * need + need;
	} else {
		auto average = static_cast<int64_t>(static_cast<float>(cbCapacity) / static_cast<float>(cKeys));
		cbCapacity += (cBuckets - cKeys) * average + need;
	}
	return MOLBSzHashResize(pHash, cNewBuckets, cbCapacity);
}
