/*
 * Leaves a joined change; the last part undoes it, and MOLBErrorKept preserves the caller's error
 * state across the undo.
 */
#include "error_state.h"
#include "file_txn.h"

namespace molb {

void FileTxnRollBack(const FileTxnSet &set)
{
	txn_detail::State &state = txn_detail::Current();
	if (state.depth == 0)
		return;
	if (--state.depth > 0)
		return;
	state.spoiled = false;
	MOLBErrorKept kept;
	txn_detail::Undo(set, state.kept, state.named);
	txn_detail::ReleaseRecord(state);
}

} // namespace molb
