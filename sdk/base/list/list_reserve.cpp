#include "error_state.h"
#include "list_private.h"

MOLBSZLIST *MOLBSzListReserve(MOLBSZLIST *pList, int64_t need)
{
	if (pList->cbFree >= need)
		return pList;
	/* Doubling compacts as well; find the size the last doubling would reach, in 64
	 * bits, so that a need no 32-bit block can hold is refused before any allocation. */
	int64_t cbUsed = MOLB_SZLIST_HEADER_SIZE + 4 * static_cast<int64_t>(pList->cItems);
	for (int32_t i = 0; i < pList->cItems; i++) {
		if (!ListIsFiller(pList, i))
			cbUsed += strlen(ListItem(pList, i)) + 1;
	}
	int64_t cbNew = pList->cbSize;
	do {
		cbNew *= 2;
		if (cbNew > INT32_MAX) {
			MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
			return nullptr;
		}
	} while (cbNew - cbUsed < need);
	return MOLBSzListRebuild(pList, cbNew);
}
