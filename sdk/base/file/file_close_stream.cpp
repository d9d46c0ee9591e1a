#include <errno.h>
#include <stdio.h>

#include "fault_sim.h"
#include "file_rewrite.h"

namespace molb {

int CloseStream(FILE *&f)
{
	bool fault = MOLB_FAULT(MOLB_FAULT_FCLOSE);
	int savedErrno = errno;
	int rc = fclose(f);
	f = nullptr; /* closed once, whatever fclose said */
	if (fault && rc == 0)
		errno = savedErrno;
	return fault || rc != 0 ? -1 : 0;
}

} // namespace molb
