/*
 * Reads one class's configuration through the multi-row reader, ignoring whether the file was read
 * whole.
 */
#include "log_private.h"

namespace zepalog {

void ReadConf(const LogClass &row, ConfValues &values)
{
	const LogClass *rows[] = {&row};
	ReadConfRows(rows, &values, 1);
}

} // namespace zepalog
