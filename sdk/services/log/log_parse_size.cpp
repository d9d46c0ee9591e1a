#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>

#include "log_private.h"

namespace zepalog {

int ParseSize(const char *szValue)
{
	char *pEnd = NULL;
	errno = 0;
	long value = strtol(szValue, &pEnd, 10);
	if (pEnd == szValue)
		return 0;
	for (const char *p = pEnd; *p != '\0'; p++) {
		if (!isspace(static_cast<unsigned char>(*p)))
			return 0;
	}
	if (value <= 0)
		return 0;
	/* A size beyond int (or long, on 32-bit machines) is as large as the limit goes. */
	return value > INT_MAX || errno == ERANGE ? INT_MAX : static_cast<int>(value);
}

} // namespace zepalog
