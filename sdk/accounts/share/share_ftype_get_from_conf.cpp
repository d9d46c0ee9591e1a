#include <string.h>

#include "error_state.h"
#include "zepa_share_db.h"

int32_t ShareFTypeGetFromConf(const char *szGuestOk, const char *szWriteable)
{
	if (!szGuestOk || !szWriteable) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	const bool guest = strcmp(szGuestOk, "yes") == 0;
	if (guest && strcmp(szWriteable, "no") == 0)
		return SHARE_FTYPE_GUEST_READ;
	if (guest && strcmp(szWriteable, "yes") == 0)
		return SHARE_FTYPE_GUEST_WRITE;
	if (strcmp(szGuestOk, "no") == 0 && strcmp(szWriteable, "no") == 0)
		return SHARE_FTYPE_NO_GUEST;
	MOLB_SET_ERROR(MOLB_ERR_LOWER_LAYER);
	return -1;
}
