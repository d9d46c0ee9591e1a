/*
 * Returns 1 only when the value is at least the minimum size and its stored length equals the size
 * the database reported; otherwise it sets malformed and returns 0.
 */
#include "error_state.h"
#include "share_private.h"
#include "zepa_share_db.h"

int32_t ShareDBValueIsSound(const void *pValue, int32_t cbValue)
{
	if (!pValue || cbValue < kShareMinValue ||
	    ShareLoad32(pValue, kSharePackLengthAt) != cbValue) {
		MOLB_SET_ERROR(MOLB_ERR_MALFORMED);
		return 0;
	}
	return 1;
}
