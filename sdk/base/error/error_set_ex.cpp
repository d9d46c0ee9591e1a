#include <errno.h>

#include "error_state.h"

void MOLBErrorSetEx(int32_t code, const char *szSourceFile, int32_t line)
{
	/* Callers log errno after a failure: the capture must not disturb it. */
	int savedErrno = errno;
	gMOLBErrorFile = szSourceFile;
	gMOLBErrorLine = line;
	MOLBError = code;
	MOLBErrorBacktraceCapture();
	errno = savedErrno;
}
