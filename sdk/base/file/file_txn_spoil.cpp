/*
 * Marks the open change as uncommittable once, saving the current error code or MOLB_ERR_WRITE.
 */
#include "error_state.h"
#include "file_txn.h"

namespace molb {

void FileTxnSpoil()
{
	txn_detail::State &state = txn_detail::Current();
	if (state.depth == 0 || state.spoiled)
		return;
	state.spoiled = true;
	state.spoilCode = MOLBErrorGet() != 0 ? MOLBErrorGet() : MOLB_ERR_WRITE;
}

} // namespace molb
