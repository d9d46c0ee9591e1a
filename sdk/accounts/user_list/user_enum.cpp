/*
 * Lists users of the requested kinds into *ppList. Domain users named in share write lists come
 * first, then users from the index, and the combined count is returned.
 */
#include "error_state.h"
#include "user_private.h"
#include "zepa_user.h"

extern "C" int32_t ZEPAUserEnum(MOLBSZLIST **ppList, int32_t kinds)
{
	if (ppList == NULL || *ppList == NULL || (kinds & 0x7) == 0) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	int32_t count = 0;
	if (kinds & USER_ENUM_DOMAIN_USED) {
		/* outside the lock: the nested enumerations take it themselves */
		count = ZEPAUserPushDUserUsed(ppList);
		if (count < 0)
			return -1;
	}
	const int32_t listed = UserEnumIndex(ppList, kinds);
	return listed < 0 ? -1 : count + listed;
}
