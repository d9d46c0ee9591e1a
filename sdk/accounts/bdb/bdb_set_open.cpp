#include <errno.h>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include "bdb_private.h"
#include "error_state.h"

int BDbSetOpen(const BDBSETFILE *pFiles, int count, ZEPABDB **ppHandles, int *pfCreated)
{
	if (!pFiles || count <= 0 || !ppHandles || !pfCreated) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	for (int i = 0; i < count; i++)
		ppHandles[i] = nullptr;
	*pfCreated = 0;

	bool complete = true;
	for (int i = 0; i < count && complete; i++) {
		ppHandles[i] = BDbOpenMode(pFiles[i].szPath, O_RDWR, pFiles[i].fDup, pFiles[i].mode);
		if (!ppHandles[i]) {
			// anything but a missing file is a damaged or planted one: logged, then replaced
			if (MOLBErrorGet() != MOLB_ERR_NO_FILE)
				syslog(LOG_ERR, "%s:%d %s cannot be used, so build the set anew. zepaerr=0x%04X",
				       MOLB_SOURCE, __LINE__, pFiles[i].szPath, MOLBErrorGet());
			complete = false;
		}
	}
	if (complete)
		return 0;

	// a set is created whole: records of a lost file cannot be matched with the others
	BDbSetClose(ppHandles, count);
	for (int i = 0; i < count; i++)
		BDbRetireFile(&pFiles[i]);
	if (BDbSetRemove(pFiles, count) < 0)
		return -1;
	for (int i = 0; i < count; i++) {
		ppHandles[i] = BDbOpenMode(pFiles[i].szPath, O_RDWR | O_CREAT, pFiles[i].fDup,
		                           pFiles[i].mode);
		if (!ppHandles[i] || ZEPABDbDeprecatedSet(ppHandles[i], 0) < 0) {
			syslog(LOG_ERR, "%s:%d ZEPABDbOpen [%s] failed. zepaerr=0x%04X", MOLB_SOURCE,
			       __LINE__, pFiles[i].szPath, MOLBErrorGet());
			MOLBErrorKept kept;
			BDbSetClose(ppHandles, count);
			BDbSetRemove(pFiles, count);
			return -1;
		}
	}
	*pfCreated = 1;
	return 0;
}
