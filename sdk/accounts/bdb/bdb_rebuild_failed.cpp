/*
 * Narrows a failed rebuild's code: four codes stay, any other becomes MOLB_ERR_OPEN.
 */
#include "bdb_private.h"
#include "error_state.h"

int BDbRebuildFailed(void)
{
	switch (MOLBErrorGet()) {
	case MOLB_ERR_PERMISSION:
	case MOLB_ERR_RENAME:
	case MOLB_ERR_NO_SPACE:
	case MOLB_ERR_NO_MEMORY:
		break;
	default:
		MOLBErrorSet(MOLB_ERR_OPEN);
		break;
	}
	return -1;
}
