#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "error_state.h"
#include "file_txn.h"

namespace molb {
namespace txn_detail {

void Undo(const FileTxnSet &set, const bool *pKept, const bool *pNamed)
{
	char copy[4096];
	for (int i = 0; i < set.count; i++) {
		const char *path = set.ppszFiles[i];
		if (!pNamed[i] || !CopyPath(path, copy, sizeof copy))
			continue;
		struct stat st;
		int rc = 0;
		if (!pKept[i]) {
			rc = unlink(path) == 0 || errno == ENOENT ? 0 : -1;
		} else if (lstat(copy, &st) == 0 && S_ISREG(st.st_mode)) {
			rc = rename(copy, path);
			/* a file no step replaced is its copy itself: rename left both names */
			if (rc == 0)
				RemoveCopy(copy, true);
		}
		if (rc != 0)
			syslog(LOG_ERR, "%s:%d cannot put back %s. errno:%d", MOLB_SOURCE, __LINE__, path, errno);
	}
	SyncFolders(set, pNamed);
	if (set.pfnDropDerived)
		set.pfnDropDerived();
	if (unlink(set.szRecord) != 0 && errno != ENOENT)
		syslog(LOG_ERR, "%s:%d cannot remove %s. errno:%d", MOLB_SOURCE, __LINE__, set.szRecord,
		       errno);
	SyncFolder(set.szRecord);
}

} // namespace txn_detail
} // namespace molb
