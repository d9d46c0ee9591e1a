/*
 * Opens every file of a set read-write as it stands, creating nothing; at the first file that
 * fails, the handles opened so far are closed and -1 is returned.
 */
#include <fcntl.h>
#include <syslog.h>

#include "bdb_private.h"
#include "error_state.h"

int BDbSetOpenExisting(const BDBSETFILE *pFiles, int count, ZEPABDB **ppHandles)
{
	if (!pFiles || count <= 0 || !ppHandles) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	// Every slot is nulled first, so the cleanup close below skips the slots never reached.
	for (int i = 0; i < count; i++)
		ppHandles[i] = nullptr;
	for (int i = 0; i < count; i++) {
		ppHandles[i] = BDbOpenMode(pFiles[i].szPath, O_RDWR, pFiles[i].fDup, pFiles[i].mode);
		if (!ppHandles[i]) {
			// anything but a missing file is a damaged or planted one: logged, then replaced
			if (MOLBErrorGet() != MOLB_ERR_NO_FILE)
				syslog(LOG_ERR, "%s:%d %s cannot be used, so build the set anew. zepaerr=0x%04X",
				       MOLB_SOURCE, __LINE__, pFiles[i].szPath, MOLBErrorGet());
			// The open's error code is kept through the closes, so the caller still sees why the
			// set could not be opened.
			MOLBErrorKept kept;
			BDbSetClose(ppHandles, count);
			return -1;
		}
	}
	return 0;
}
