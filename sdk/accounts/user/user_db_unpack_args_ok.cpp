// Messages and the error state keep naming the file this operation has always been known by.
#undef MOLB_SOURCE
#define MOLB_SOURCE "user_db_unpack"

#include "error_state.h"
#include "user_private.h"

bool UserDBUnpackArgsOk(const char *szLine, const void *ppRecord, const int *pcbRecord,
                        const void *pRecord)
{
	if (!szLine || !ppRecord || !pcbRecord || (pRecord && *pcbRecord == 0)) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return false;
	}
	return true;
}
