/*
 * Builds a temporary name by appending the process id, a dash and a per-process counter to a path:
 * "/log/a" with pid 812 and counter 3 gives "/log/a812-3".
 */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "zepa_log.h"

/* The next temporary name's number. */
static int gTempCounter = 0;

int ZEPALogTempName(const char *szPath, char *szOut, int cbOut)
{
	if (szPath == NULL || szOut == NULL || cbOut < 0)
		return -1;
	char szSuffix[32];
	snprintf(szSuffix, sizeof szSuffix, "%d-%d", static_cast<int>(getpid()), gTempCounter++);
	// Fails without writing unless path, suffix and NUL fit in cbOut; the counter has already
	// advanced by then.
	if (strlen(szPath) + strlen(szSuffix) + 1 > static_cast<size_t>(cbOut))
		return -1;
	memset(szOut, 0, static_cast<size_t>(cbOut));
	snprintf(szOut, static_cast<size_t>(cbOut), "%s%s", szPath, szSuffix);
	return 0;
}
