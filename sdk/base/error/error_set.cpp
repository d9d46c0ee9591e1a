#include <errno.h>

#include "error_state.h"

void MOLBErrorSet(int32_t code)
{
	/* Callers log errno after a failure: the capture must not disturb it. */
	int savedErrno = errno;
	gMOLBErrorFile = nullptr;
	gMOLBErrorLine = 0;
	MOLBError = code;
	MOLBErrorBacktraceCapture();
	errno = savedErrno;
}
