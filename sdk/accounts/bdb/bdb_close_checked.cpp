// Messages and the error state keep naming the file this operation has always been known by.
#undef MOLB_SOURCE
#define MOLB_SOURCE "bdb_close"

#include <errno.h>
#include <stdlib.h>
#include <syslog.h>

#include "bdb_private.h"
#include "error_state.h"
#include "fault_sim.h"

int BDbCloseChecked(ZEPABDB *pDb)
{
	if (!pDb) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	int rc = 0;
	if (pDb->db) {
		// a full /tmp shows only when the cached pages are written: never drop that failure
		if (BDbSync(pDb) < 0)
			rc = -1;
		// an injected failure still releases the library's handle
		int closed = pDb->db->close(pDb->db);
		if (MOLB_FAULT(MOLB_FAULT_FCLOSE))
			closed = -1;
		if (closed != 0) {
			int err = errno;
			syslog(LOG_ERR, "%s:%d errno=%d/%m, db->close failed.", MOLB_SOURCE, __LINE__, err);
			if (int32_t code = BDbErrnoCode(BDB_CALL_CLOSE, err))
				MOLB_SET_ERROR(code);
			rc = -1;
		}
	}
	free(pDb);
	return rc;
}
