/*
 * Reports whether this process is inside a change: depth above zero.
 */
#include "file_txn.h"

namespace molb {

bool FileTxnActive()
{
	return txn_detail::Current().depth > 0;
}

} // namespace molb
