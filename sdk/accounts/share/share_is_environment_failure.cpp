/*
 * Tells whether an error code comes from the environment (memory, open, space, I/O, interruption,
 * read-only, database) rather than from the input.
 */
#include "molb_error.h"
#include "share_private.h"

bool ShareIsEnvironmentFailure(int32_t code)
{
	switch (code) {
	case MOLB_ERR_NO_MEMORY:
	case MOLB_ERR_OPEN:
	case MOLB_ERR_NO_SPACE:
	case MOLB_ERR_IO:
	case MOLB_ERR_INTERRUPTED:
	case MOLB_ERR_READ_ONLY:
	case MOLB_ERR_DB_READ:
	case MOLB_ERR_DB_WRITE:
	case MOLB_ERR_DB_DELETE:
		return true;
	default:
		return false;
	}
}
