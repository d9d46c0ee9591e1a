/*
 * Closes the inherited record descriptor and resets the state to outside any change.
 */
#include "file_txn.h"

namespace molb {

void FileTxnForget()
{
	txn_detail::State &state = txn_detail::Current();
	txn_detail::ReleaseRecord(state);
	state = txn_detail::State{};
}

} // namespace molb
