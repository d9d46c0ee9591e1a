#include <unistd.h>

#include "file_txn.h"

namespace molb {
namespace txn_detail {

void ReleaseRecord(State &state)
{
	if (state.fd >= 0)
		close(state.fd);
	state.fd = -1;
}

} // namespace txn_detail
} // namespace molb
