/*
 * Points a DBT at caller memory without copying; a negative length is refused.
 */
#include "bdb_private.h"
#include "error_state.h"

int ZEPABDbDBTSet(DBT *pDbt, const void *pData, int cbData)
{
	if (!pDbt || cbData < 0) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	pDbt->data = const_cast<void *>(pData);
	pDbt->size = static_cast<size_t>(cbData);
	return 0;
}
