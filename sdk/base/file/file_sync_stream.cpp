/*
 * Flushes a stdio stream and fsyncs its descriptor; -1 when either step fails.
 */
#include <stdio.h>
#include <unistd.h>

#include "fault_sim.h"
#include "file_rewrite.h"

namespace molb {

int SyncStream(FILE *f)
{
	if (fflush(f) != 0 || MOLB_FAULT(MOLB_FAULT_FSYNC) || fsync(fileno(f)) != 0)
		return -1;
	return 0;
}

} // namespace molb
