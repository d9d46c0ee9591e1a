/*
 * Removes each file of a set through BDbRemovePath and keeps going past a failure, so as much as
 * possible goes; the code left set is that of the last failure, permission or remove.
 */
#include <errno.h>
#include <syslog.h>
#include <unistd.h>

#include "bdb_private.h"
#include "error_state.h"

int BDbSetRemove(const BDBSETFILE *pFiles, int count)
{
	if (!pFiles || count < 0) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	int rc = 0;
	for (int i = 0; i < count; i++) {
		// unlink removes a planted symlink itself, never what it points to
		if (BDbRemovePath(pFiles[i].szPath) != 0) {
			syslog(LOG_ERR, "%s:%d unlink(%s) failed. errno=%d/%m", MOLB_SOURCE, __LINE__,
			       pFiles[i].szPath, errno);
			MOLB_SET_ERROR(errno == EACCES || errno == EPERM ? MOLB_ERR_PERMISSION
			                                                 : MOLB_ERR_REMOVE);
			rc = -1;
		}
	}
	return rc;
}
