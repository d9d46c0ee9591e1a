/*
 * Counts users of the given kinds by enumerating them into a scratch list that is freed at once.
 */
#include "error_state.h"
#include "zepa_user.h"

extern "C" int32_t ZEPAUserTotalNum(int32_t kinds)
{
	if ((kinds & (USER_ENUM_LOCAL | USER_ENUM_DOMAIN)) == 0) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	MOLBSZLIST *pList = PslMOLBSzListAlloc(512);
	if (pList == NULL)
		return -1;
	int32_t n = ZEPAUserEnum(&pList, kinds);
	MOLBSzListFree(pList);
	return n;
}
