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

/* MOLB_SOURCE is the source file's base name, defined by the build for every file.
 * A helper defined in a header that reports through these macros is static: an inline
 * one would be kept once by the linker, and every includer would report that copy's name. */
#define MOLB_SET_ERROR(code) MOLBErrorSetEx((code), MOLB_SOURCE, __LINE__)

/* A failure that is logged as well: the message goes to syslog at priority with the
 * source name and the line of the check as its first two arguments (a format opening
 * with "%s:%d"), then code is set at that line, and the whole evaluates to -1:
 *     return MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_OPEN, "%s:%d Failed to open %s", szPath);
 * errno is kept for the caller, as %m in the message saw it. */
#define MOLB_LOG_ERROR(priority, code, format, ...) \
	MOLB_LOG_ERROR_AS(MOLB_SOURCE, __LINE__, priority, code, format __VA_OPT__(,) __VA_ARGS__)
/* The same with the name and line the message opens with given (a caller's source name,
 * a line passed down); the error state still names this file and line. */
#define MOLB_LOG_ERROR_AS(szName, nameLine, priority, code, format, ...) \
	MOLBErrorLogSet((priority), (code), MOLB_SOURCE, __LINE__, (format), (szName), \
	                (nameLine) __VA_OPT__(,) __VA_ARGS__)

#ifdef __cplusplus
extern "C" {
#endif
/* syslog(priority, format, ...), then MOLBErrorSetEx(code, szSource, line); -1. */
int MOLBErrorLogSet(int priority, int32_t code, const char *szSource, int32_t line,
                    const char *szFormat, ...) __attribute__((format(printf, 5, 6)));
#ifdef __cplusplus
}
#endif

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
