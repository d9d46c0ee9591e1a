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

#ifdef __cplusplus
/* Held across the clean-up or notification that follows a failure (a close, a removal,
 * a signal): whatever those set, the caller reads the failure's own code, source, line
 * and call stack once the holder goes out of scope. */
class MOLBErrorKept {
public:
	MOLBErrorKept();
	~MOLBErrorKept();
	MOLBErrorKept(const MOLBErrorKept &) = delete;
	MOLBErrorKept &operator=(const MOLBErrorKept &) = delete;

private:
	int32_t code_;
	const char *file_;
	int32_t line_;
	char **symbols_;
	int32_t frameCount_;
	void *frames_[MOLB_BACKTRACE_MAX];
};
#endif

#endif
