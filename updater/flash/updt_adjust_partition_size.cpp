#include <strings.h>
#include <syslog.h>

#include <algorithm>
#include <vector>

#include "patch_private.h"

namespace {

// The planned layout must be one that can be written: every partition inside the
// range the old layout covered, none on top of another.
bool LayoutIsSound(const std::vector<PATCHINFO> &plan, uint64_t low, uint64_t high)
{
	std::vector<const PATCHINFO *> order;
	for (const PATCHINFO &r : plan) {
		if (r.size == 0)
			continue;
		if (r.start < low || (uint64_t)r.start + r.size > high) {
			syslog(LOG_ERR, "%s(%d): partition [%s] 0x%08X+0x%08X lies outside the flash",
			       "ErrUPDTAdjustPartitionSize", __LINE__, r.part, r.start, r.size);
			return false;
		}
		order.push_back(&r);
	}
	std::sort(order.begin(), order.end(), [](auto a, auto b) { return a->start < b->start; });
	for (size_t i = 1; i < order.size(); i++) {
		if ((uint64_t)order[i - 1]->start + order[i - 1]->size > order[i]->start) {
			syslog(LOG_ERR, "%s(%d): partition [%s] overlaps [%s]", "ErrUPDTAdjustPartitionSize",
			       __LINE__, order[i]->part, order[i - 1]->part);
			return false;
		}
	}
	return true;
}

} // namespace

int ErrUPDTAdjustPartitionSize(PATCHINFO *records, int n)
{
	if (!records || n <= 0)
		return UPDTFail("%s(%d): parameter error", __func__, __LINE__);
	// The plan is made on a copy and takes effect only when it is sound, so a refused
	// resize leaves the records, and so the flash, as they were.
	std::vector<PATCHINFO> plan;
	for (int i = 0; records[i].part; i++)
		plan.push_back(records[i]);
	if ((int)plan.size() < n)
		return UPDTFail("%s(%d): parameter error", __func__, __LINE__);
	uint64_t low = UINT64_MAX, high = 0;
	for (const PATCHINFO &r : plan) {
		if (r.size == 0)
			continue;
		low = std::min<uint64_t>(low, r.start);
		high = std::max<uint64_t>(high, (uint64_t)r.start + r.size);
	}

	// A fixed partition never moves or grows: an image it cannot hold fails here.
	for (int i = 0; i < n; i++) {
		if (plan[i].balance < 0 && UPDTIsFixedPartition(plan[i].part))
			return UPDTFail("%s(%d): fixed partition [%s] lacks %d blocks", __func__, __LINE__,
			                plan[i].part, (int)-plan[i].balance);
	}

	for (int i = 0; i < n; i++) {
		while (plan[i].balance < 0) {
			int donor = -1;
			for (int j = 0; j < n; j++) {
				if (j == i || UPDTIsFixedPartition(plan[j].part) ||
				    strcasecmp(plan[j].file, "RedBoot.msys") == 0)
					continue;
				if (donor < 0 || plan[j].balance > plan[donor].balance)
					donor = j;
			}
			if (donor < 0 || plan[donor].balance <= 0)
				return UPDTFail("%s(%d): negative balance", __func__, __LINE__);
			plan[donor].balance--;
			plan[donor].adjust--;
			plan[i].balance++;
			plan[i].adjust++;
		}
	}

	int32_t shift = 0;
	for (PATCHINFO &r : plan) {
		if (UPDTIsFixedPartition(r.part) || (shift == 0 && r.adjust == 0))
			continue;
		r.start += (uint32_t)((int64_t)gEraseBlockSize * shift);
		r.size += (uint32_t)((int64_t)gEraseBlockSize * r.adjust);
		shift += r.adjust;
		r.fneedupdate = 1;
	}
	if (!LayoutIsSound(plan, low, high))
		return -1;
	std::copy(plan.begin(), plan.end(), records);
	return 0;
}
