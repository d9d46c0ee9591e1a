/*
 * Records the call stack and its symbols in the shared error state, first freeing the symbols of
 * the previous capture.
 */
#include <execinfo.h>
#include <stdlib.h>

#include "error_state.h"

void MOLBErrorBacktraceCapture(void)
{
	if (gMOLBErrorSymbols) {
		free(gMOLBErrorSymbols);
		gMOLBErrorSymbols = nullptr;
	}
	gMOLBErrorFrameCount = backtrace(gMOLBErrorFrames, MOLB_BACKTRACE_MAX);
	gMOLBErrorSymbols = backtrace_symbols(gMOLBErrorFrames, gMOLBErrorFrameCount);
}
