/*
 * Logs a printf-style failure at LOG_ERR, restores errno, and returns -1.
 */
#include <errno.h>
#include <stdarg.h>
#include <syslog.h>

#include "updt_fail.h"

int UPDTFail(const char *format, ...)
{
	int err = errno;
	va_list args;
	va_start(args, format);
	vsyslog(LOG_ERR, format, args);
	va_end(args);
	errno = err;
	return -1;
}
