#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "error_state.h"
#include "fault_sim.h"
#include "file_txn.h"

namespace molb {
namespace txn_detail {

int Undo(const FileTxnSet &set, const bool *pKept, const bool *pNamed)
{
	char copy[4096];
	int err = 0;
	for (int i = 0; i < set.count; i++) {
		const char *path = set.ppszFiles[i];
		if (!pNamed[i] || !CopyPath(path, copy, sizeof copy))
			continue;
		struct stat st;
		int rc = 0;
		if (!pKept[i]) {
			rc = !MOLB_FAULT(MOLB_FAULT_UNDO) && (unlink(path) == 0 || errno == ENOENT) ? 0 : -1;
		} else if (lstat(copy, &st) == 0) {
			if (S_ISREG(st.st_mode)) {
				rc = MOLB_FAULT(MOLB_FAULT_UNDO) ? -1 : rename(copy, path);
				/* a file no step replaced is its copy itself: rename left both names */
				if (rc == 0)
					RemoveCopy(copy, true);
			}
		} else if (errno != ENOENT) {
			/* a copy that cannot be looked at may still hold the old file */
			rc = -1;
		}
		if (rc != 0) {
			err = errno;
			syslog(LOG_ERR, "%s:%d cannot put back %s. errno:%d", MOLB_SOURCE, __LINE__, path, errno);
		}
	}
	/* a folder that is not there holds nothing to sync */
	if (SyncFolders(set, pNamed) != 0 && err == 0 && errno != ENOENT && errno != ENOTDIR)
		err = errno != 0 ? errno : EIO;
	if (set.pfnDropDerived)
		set.pfnDropDerived();
	if (err != 0) {
		/* the record stays: the files it covers are half changed, and the next operation
		 * puts back what is still missing */
		errno = err;
		return -1;
	}
	if (unlink(set.szRecord) != 0 && errno != ENOENT)
		syslog(LOG_ERR, "%s:%d cannot remove %s. errno:%d", MOLB_SOURCE, __LINE__, set.szRecord,
		       errno);
	SyncFolder(set.szRecord);
	return 0;
}

} // namespace txn_detail
} // namespace molb
