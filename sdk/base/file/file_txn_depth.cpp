/*
 * Returns how many nested parts share the open change; zero when none.
 */
#include "file_txn.h"

namespace molb {

int FileTxnDepth()
{
	return txn_detail::Current().depth;
}

} // namespace molb
