#include <errno.h>
#include <stdlib.h>
#include <string.h>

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
