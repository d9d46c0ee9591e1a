/* String helpers of the base library. */
#ifndef MOLB_STRING_H
#define MOLB_STRING_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int32_t MOLBStrTrimSpace(char *szSource, char *szDest);
char *MOLBStrSepSkipEmpty(char **pszCursor, const char *szSeparators);

#ifdef __cplusplus
}
#endif

#endif
