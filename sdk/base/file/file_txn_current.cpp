#include "file_txn.h"

namespace molb {
namespace txn_detail {

State &Current()
{
	static State state;
	return state;
}

} // namespace txn_detail
} // namespace molb
