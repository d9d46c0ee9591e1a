/* Process-wide error state of the system library. */
#ifndef MOLB_ERROR_H
#define MOLB_ERROR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The last code a library function set; never reset on success. */
extern int32_t MOLBError;

/* Each code is a whole multiple of 0x100 and stands alone; they are not bits to combine, since
   0x0100 | 0x0200 gives 0x0300, MOLB_ERR_PERMISSION. */
#define MOLB_ERR_BUFFER_SMALL     0x0100
#define MOLB_ERR_NO_MEMORY        0x0200
#define MOLB_ERR_PERMISSION       0x0300
#define MOLB_ERR_LOCK             0x0400
#define MOLB_ERR_UNLOCK           0x0500
#define MOLB_ERR_NO_DEVICE        0x0600
#define MOLB_ERR_NO_FILE          0x0700
#define MOLB_ERR_OPEN             0x0900
#define MOLB_ERR_READ             0x0A00
#define MOLB_ERR_WRITE            0x0B00
#define MOLB_ERR_LOCK_DIR         0x0C00
#define MOLB_ERR_BAD_PARAM        0x0D00
/* The share, group and user codes each take a run of neighbouring values, so a value tells which
   kind of object failed. */
#define MOLB_ERR_SHARE_NAME       0x1200
#define MOLB_ERR_SHARE_EXISTS     0x1300
#define MOLB_ERR_SHARE_NOT_FOUND  0x1400
#define MOLB_ERR_GROUP_NAME       0x1600
#define MOLB_ERR_GROUP_EXISTS     0x1700
#define MOLB_ERR_GROUP_NOT_FOUND  0x1800
#define MOLB_ERR_NO_FREE_GID      0x1900
#define MOLB_ERR_USER_NAME        0x1A00
#define MOLB_ERR_USER_EXISTS      0x1C00
#define MOLB_ERR_USER_NOT_FOUND   0x1D00
#define MOLB_ERR_NO_FREE_UID      0x1F00
#define MOLB_ERR_NOT_FOUND        0x2000
#define MOLB_ERR_SECTION_TYPE     0x2200
#define MOLB_ERR_STAT             0x2700
#define MOLB_ERR_RENAME           0x2800
#define MOLB_ERR_NO_SPACE         0x2900
#define MOLB_ERR_EXEC             0x2A00
#define MOLB_ERR_REMOVE           0x3900
#define MOLB_ERR_MALFORMED        0x4000
#define MOLB_ERR_IO               0x6C00
#define MOLB_ERR_LOWER_LAYER      0x8000
#define MOLB_ERR_READ_ONLY        0x8400
#define MOLB_ERR_USER_ENUM        0x9800
#define MOLB_ERR_INVALID_VALUE    0x9900
#define MOLB_ERR_INTERRUPTED      0xAA00
/* The database codes follow the order open, read, write, delete, end, from 0xB100 to 0xB500. */
#define MOLB_ERR_DB_OPEN          0xB100
#define MOLB_ERR_DB_READ          0xB200
#define MOLB_ERR_DB_WRITE         0xB300
#define MOLB_ERR_DB_DELETE        0xB400
#define MOLB_ERR_DB_END           0xB500
#define MOLB_ERR_SHARE_TYPE       0xB600
#define MOLB_ERR_GROUP_BUILTIN    0xB700
#define MOLB_ERR_USER_PROTECTED   0xB800
#define MOLB_ERR_RAID_PATH        0xBE00

/* Because MOLBError keeps its last code across successes, read it only after a call has reported
   failure. */
int32_t MOLBErrorGet(void);
void MOLBErrorSet(int32_t code);
/* Takes the code together with a source file name and line number. */
void MOLBErrorSetEx(int32_t code, const char *szSourceFile, int32_t line);
const char *MOLBErrorGetFile(void);
int32_t MOLBErrorGetLine(void);
void MOLBErrorBacktracePrint(void);
void MOLBErrorBacktraceLog(void);
void MOLBErrorBacktraceCapture(void);
void MOLBErrorBacktraceFree(void);

#ifdef __cplusplus
}
#endif

#endif
