/*
 * Storage for the error state that each failure report overwrites: the code, its source file and
 * line, and the captured call stack.
 */
#include "error_state.h"

int32_t MOLBError = 0;
const char *gMOLBErrorFile = nullptr;
int32_t gMOLBErrorLine = 0;
char **gMOLBErrorSymbols = nullptr;
int32_t gMOLBErrorFrameCount = 0;
void *gMOLBErrorFrames[MOLB_BACKTRACE_MAX];
