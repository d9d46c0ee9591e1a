/*
 * Logs a formatted message at priority, then records code with its source and line; errno is
 * preserved across vsyslog, and the result is always -1.
 */
#include <errno.h>
#include <stdarg.h>
#include <syslog.h>

#include "error_state.h"

int MOLBErrorLogSet(int priority, int32_t code, const char *szSource, int32_t line,
                    const char *szFormat, ...)
{
	int savedErrno = errno;
	va_list args;
	va_start(args, szFormat);
	vsyslog(priority, szFormat, args);
	va_end(args);
	errno = savedErrno;
	MOLBErrorSetEx(code, szSource, line);
	return -1;
}
