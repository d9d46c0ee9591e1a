/*
 * Maps the errno of a failed Berkeley DB call to an error code; EIO and EINTR take precedence over
 * the call kind.
 */
#include <errno.h>

#include "bdb_private.h"
#include "molb_error.h"

int32_t BDbErrnoCode(int call, int err)
{
	if (err == EIO)
		return MOLB_ERR_IO;
	if (err == EINTR)
		return MOLB_ERR_INTERRUPTED;
	switch (call) {
	case BDB_CALL_GET:
	case BDB_CALL_SEQ:
		return MOLB_ERR_DB_READ;
	case BDB_CALL_PUT:
		return err == ENOSPC ? MOLB_ERR_NO_SPACE : MOLB_ERR_DB_WRITE;
	case BDB_CALL_DEL:
		return err == ENOSPC ? MOLB_ERR_NO_SPACE : MOLB_ERR_DB_DELETE;
	case BDB_CALL_CLOSE:
		if (err == ENOSPC)
			return MOLB_ERR_NO_SPACE;
		// Any other close errno gives 0, which BDbCloseChecked takes as no code to set.
		return err == EROFS ? MOLB_ERR_READ_ONLY : 0;
	}
	// An unknown call kind also yields 0.
	return 0;
}
