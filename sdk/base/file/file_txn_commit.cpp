/*
 * Ends the change this process began: a joined part only leaves, a spoiled change is rolled back,
 * and otherwise the record is marked committed before the copies and then the record are cleared.
 */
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
	// The spoil code is read before the state is reset, and set again after the roll-back so the
	// caller sees it.
	if (state.spoiled) {
		const int32_t code = state.spoilCode;
		state.depth = 0;
		state.spoiled = false;
		txn_detail::Undo(set, state.kept, state.named);
		txn_detail::ReleaseRecord(state);
		MOLBErrorSet(code);
		return -1;
	}
	/* one write: a kill leaves the record with the mark or without it */
	static const char kMark[] = "commit\n";
	// The record's length before the mark is kept so that a failed mark can be cut back off and
	// the record still reads as not committed.
	const off_t end = lseek(state.fd, 0, SEEK_END);
	if (end < 0 || write(state.fd, kMark, sizeof kMark - 1) != static_cast<ssize_t>(sizeof kMark - 1) ||
	    fsync(state.fd) != 0) {
		syslog(LOG_ERR, "%s:%d cannot mark %s. errno:%d", MOLB_SOURCE, __LINE__, set.szRecord, errno);
		if (end >= 0 && ftruncate(state.fd, end) != 0)
			syslog(LOG_ERR, "%s:%d cannot take the mark back. errno:%d", MOLB_SOURCE, __LINE__, errno);
		MOLB_SET_ERROR(errno == ENOSPC ? MOLB_ERR_NO_SPACE : MOLB_ERR_WRITE);
		return -1;
	}
	state.depth = 0;
	txn_detail::Clear(set, state.kept, state.named);
	txn_detail::ReleaseRecord(state);
	return 0;
}

} // namespace molb
