/*
 * Fsyncs the folder of each marked file once, skipping a folder that an earlier marked file has in
 * common, and still goes on after a failed sync while returning -1 for it.
 */
#include <string.h>

#include "file_txn.h"

namespace molb {
namespace txn_detail {

int SyncFolders(const FileTxnSet &set, const bool *pMarked)
{
	int rc = 0;
	for (int i = 0; i < set.count; i++) {
		if (!pMarked[i])
			continue;
		const char *slash = strrchr(set.ppszFiles[i], '/');
		const size_t len = slash ? static_cast<size_t>(slash - set.ppszFiles[i]) : 0;
		bool seen = false;
		for (int j = 0; j < i && !seen; j++)
			seen = pMarked[j] && strncmp(set.ppszFiles[j], set.ppszFiles[i], len) == 0 &&
			       strrchr(set.ppszFiles[j], '/') == set.ppszFiles[j] + len;
		if (!seen && SyncFolder(set.ppszFiles[i]) != 0)
			rc = -1;
	}
	return rc;
}

} // namespace txn_detail
} // namespace molb
