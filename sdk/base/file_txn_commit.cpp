#include <errno.h>
#include <syslog.h>
#include <unistd.h>

#include "error_state.h"
#include "file_txn.h"

namespace molb {

int FileTxnCommit(const FileTxnSet &set)
{
	txn_detail::State &state = txn_detail::Current();
	if (state.depth == 0)
		return 0;
	if (state.depth > 1) {
		state.depth--;
		return 0;
	}
	if (unlink(set.szRecord) != 0 && errno != ENOENT) {
		syslog(LOG_ERR, "%s:%d cannot remove %s. errno:%d", MOLB_SOURCE, __LINE__, set.szRecord,
		       errno);
		MOLB_SET_ERROR(MOLB_ERR_REMOVE);
		return -1;
	}
	state.depth = 0;
	txn_detail::ReleaseRecord(state);
	/* a power cut may still bring the record back: it then rolls this change back whole */
	txn_detail::SyncFolder(set.szRecord);
	char copy[4096];
	for (int i = 0; i < set.count; i++)
		if (state.kept[i] && txn_detail::CopyPath(set.ppszFiles[i], copy, sizeof copy))
			txn_detail::RemoveCopy(copy);
	return 0;
}

} // namespace molb
