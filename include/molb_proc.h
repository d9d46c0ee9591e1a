/* Running a program detached from the caller, and growing heap buffers. */
#ifndef MOLB_PROC_H
#define MOLB_PROC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define MOLB_PROC_ARG_DEFAULT = NULL
#else
#define MOLB_PROC_ARG_DEFAULT
#endif

/* Arguments up to the first NULL are passed; C++ callers may leave trailing ones out. */
int32_t ZEPAProcExec(const char *szPath, const char *szArg1 MOLB_PROC_ARG_DEFAULT,
                     const char *szArg2 MOLB_PROC_ARG_DEFAULT,
                     const char *szArg3 MOLB_PROC_ARG_DEFAULT,
                     const char *szArg4 MOLB_PROC_ARG_DEFAULT);

void *MOLBMemRealloc(void *pBlock, int32_t cbSize);
int32_t ZEPACheckAndRealloc(void **ppData, int32_t *pcbAlloc, int32_t cbNeed);

#undef MOLB_PROC_ARG_DEFAULT

#ifdef __cplusplus
}
#endif

#endif
