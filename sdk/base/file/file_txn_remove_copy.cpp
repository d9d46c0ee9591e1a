/*
 * Unlinks a copy only if it is a regular file owned by root or this user, unless the record names
 * it; a missing copy counts as removed.
 */
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_txn.h"

namespace molb {
namespace txn_detail {

bool RemoveCopy(const char *szCopy, bool fNamedByRecord)
{
	struct stat st;
	if (lstat(szCopy, &st) != 0)
		return errno == ENOENT;
	if (!S_ISREG(st.st_mode) || (!fNamedByRecord && st.st_uid != 0 && st.st_uid != geteuid()))
		return false;
	return unlink(szCopy) == 0 || errno == ENOENT;
}

} // namespace txn_detail
} // namespace molb
