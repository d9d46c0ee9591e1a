#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "error_state.h"

MOLBErrorKept::MOLBErrorKept()
	: code_(MOLBError), file_(gMOLBErrorFile), line_(gMOLBErrorLine),
	  symbols_(gMOLBErrorSymbols), frameCount_(gMOLBErrorFrameCount)
{
	memcpy(frames_, gMOLBErrorFrames, sizeof frames_);
	/* taken out of the state, so that a capture meanwhile cannot free it */
	gMOLBErrorSymbols = nullptr;
}

MOLBErrorKept::~MOLBErrorKept()
{
	/* free must not disturb the errno the caller logs after the failure */
	int savedErrno = errno;
	free(gMOLBErrorSymbols);
	gMOLBErrorSymbols = symbols_;
	gMOLBErrorFrameCount = frameCount_;
	memcpy(gMOLBErrorFrames, frames_, sizeof frames_);
	gMOLBErrorFile = file_;
	gMOLBErrorLine = line_;
	MOLBError = code_;
	errno = savedErrno;
}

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
