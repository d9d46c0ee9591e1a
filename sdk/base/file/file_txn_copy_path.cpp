/*
 * Builds "<path>.undo" in buf; false when snprintf fails or the result is truncated.
 */
#include <stdio.h>

#include "file_txn.h"

namespace molb {
namespace txn_detail {

bool CopyPath(const char *szPath, char *buf, size_t cb)
{
	int n = snprintf(buf, cb, "%s.undo", szPath);
	return n > 0 && static_cast<size_t>(n) < cb;
}

} // namespace txn_detail
} // namespace molb
