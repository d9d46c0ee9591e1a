#include <errno.h>
#include <syslog.h>
#include <unistd.h>

#include "error_state.h"
#include "file_txn.h"

namespace molb {
namespace txn_detail {

void Clear(const FileTxnSet &set, const bool *pKept, const bool *pNamed)
{
	char copy[4096];
	for (int i = 0; i < set.count; i++)
		if (pNamed[i] && pKept[i] && CopyPath(set.ppszFiles[i], copy, sizeof copy))
			RemoveCopy(copy, true);
	if (unlink(set.szRecord) != 0 && errno != ENOENT)
		syslog(LOG_ERR, "%s:%d cannot remove %s. errno:%d", MOLB_SOURCE, __LINE__, set.szRecord,
		       errno);
	/* a power cut may still bring the record back: it is committed, and only cleared */
	SyncFolder(set.szRecord);
}

} // namespace txn_detail
} // namespace molb
