#include <stdarg.h>
#include <stdio.h>
#include <syslog.h>

#include "patch_private.h"

bool UPDTFormatCommand(char *buf, size_t size, const char *func, const char *format, ...)
{
	va_list ap;
	va_start(ap, format);
	int len = vsnprintf(buf, size, format, ap);
	va_end(ap);
	if (len < 0 || (size_t)len >= size) {
		// A cut command could name another path than the one meant.
		syslog(LOG_ERR, "%s(%d): command longer than %zu bytes, not run", func, __LINE__, size - 1);
		if (size)
			buf[0] = '\0';
		return false;
	}
	return true;
}
