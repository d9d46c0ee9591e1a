#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_txn.h"

namespace molb {

bool FileTxnPending(const FileTxnSet &set)
{
	struct stat st;
	if (lstat(set.szRecord, &st) != 0)
		/* a path that cannot be looked at is no proof that no change is open */
		return errno != ENOENT;
	return S_ISREG(st.st_mode) && (st.st_uid == 0 || st.st_uid == geteuid());
}

} // namespace molb
