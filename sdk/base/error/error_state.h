/* Private state of the error family and the one way the library reports a failure. */
#ifndef MOLB_ERROR_STATE_H
#define MOLB_ERROR_STATE_H

#include <stdint.h>

#include "molb_error.h"

#define MOLB_BACKTRACE_MAX 64

extern const char *gMOLBErrorFile;
extern int32_t gMOLBErrorLine;
extern char **gMOLBErrorSymbols;
extern int32_t gMOLBErrorFrameCount;
extern void *gMOLBErrorFrames[MOLB_BACKTRACE_MAX];

/* MOLB_SOURCE is the source file's base name, defined by the build for every file. */
#define MOLB_SET_ERROR(code) MOLBErrorSetEx((code), MOLB_SOURCE, __LINE__)

#endif
