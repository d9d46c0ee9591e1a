/* Binary event logs: one ring file per log class, a 16-byte head ("ZEPA", a reserved
 * word, the start and end offsets) and variable-length records behind it. The file
 * named by "/etc/zepalog.conf" (written with defaults when missing) and its size limit
 * come from the class. Other processes write the same files under an exclusive flock.
 * No function here sets an error code of its own (but ZEPALogConfWriteDefault): failures
 * show in the result and in syslog. */
#ifndef ZEPA_LOG_H
#define ZEPA_LOG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZEPA_LOG_CONF "/etc/zepalog.conf"
/* The logs as the default configuration places them. */
#define ZEPA_LOG_SYS_FILE    "/var/log/zepasys.log"
#define ZEPA_LOG_MAN_FILE    "/var/log/zepaman1.log"
#define ZEPA_LOG_CONN_FILE   "/var/log/zepaconn.log"
#define ZEPA_LOG_BKP_FILE    "/var/log/zepabackup.log"
#define ZEPA_LOG_COPY_FILE   "/var/log/zepacopy.log"
#define ZEPA_LOG_NETBKP_FILE "/var/log/zepanetbkp.log"
#define ZEPA_LOG_SUR_FILE    "/var/log/zepasur.log"

/* Classes of ZEPALogSetByClass; 4 is refused, 2 is the system log too. */
#define ZEPA_LOG_CLASS_SYS    1
#define ZEPA_LOG_CLASS_SYS2   2
#define ZEPA_LOG_CLASS_CONN   3
#define ZEPA_LOG_CLASS_BACKUP 5
#define ZEPA_LOG_CLASS_COPY   6
#define ZEPA_LOG_CLASS_NETBKP 7
#define ZEPA_LOG_CLASS_SUR    8
/* Class 2 of ZEPALogChangeSize is the "man" log, which has no class of its own above. */
#define ZEPA_LOG_CHANGE_MAN   2

/* Offsets of the file's head; records start at ZEPA_LOG_DATA. */
#define ZEPA_LOG_START_AT 8
#define ZEPA_LOG_END_AT   12
#define ZEPA_LOG_DATA     16

/* The head of one record (little-endian), followed by the program name, the user name
 * and texts 1 to 4, back to back without terminators. */
typedef struct {
	uint16_t cbRecord; /* 24 plus the six text lengths */
	uint16_t level;
	uint32_t time;     /* seconds since 1970 */
	uint16_t cbProgram;
	uint16_t cbUser;
	uint32_t eventId;
	uint16_t cbText1;
	uint16_t cbText2;
	uint16_t cbText3;
	uint16_t cbText4;
} ZEPALOGRECORD;

/* Appends one event to the log of its class, trimming the log first when it is larger
 * than the class's limit. A size in the configuration that is not a positive number
 * counts as none (the class's default, no trim) and is logged once per reading of the
 * file. A NULL text is stored empty, an empty one as one blank. 0, or -1. */
int ZEPALogSetByClass(int logClass, int level, uint32_t eventId, const char *szText1,
                      const char *szText2, const char *szText3, const char *szText4);
/* Writes the 14 default lines of "/etc/zepalog.conf"; 0, or -1 with MOLB_ERR_OPEN. */
int ZEPALogConfWriteDefault(void);
/* Trims the class's log (1 system, 2 "man", 3, 5 to 8) when it is larger than the new
 * limit: 0 when it is not (or missing), else the trim's result. */
int ZEPALogChangeSize(int newLimit, int logClass);
/* Appends one record to the log at path under the log's limit of this process (NULL
 * texts read as ""); a record that cannot fit the data area, or texts that make a record
 * of 65536 bytes or more, are refused with the log unchanged. 0, or -1. */
int ZEPALogWriteRecord(const char *szPath, int level, uint32_t eventId, const char *szText1,
                       const char *szText2, const char *szText3, const char *szText4);
/* A new heap record (free()) in *ppRecord; its length, or 0 when memory is short or the
 * record would reach 65536 bytes. */
int ZEPALogBuildRecord(ZEPALOGRECORD **ppRecord, int level, uint32_t eventId,
                       const char *szText1, const char *szText2, const char *szText3,
                       const char *szText4);
/* "USERNAME" or the name of the effective uid ("root" reads "admin"), in a buffer of
 * the process. */
char *ZEPALogGetUserName(void);
/* 4 when the file begins with "ZEPA"; otherwise the head is rewritten (start = end =
 * 16) and 12; -1 when that fails. */
int ZEPALogCheckHeader(int fd);
/* The offset stored in the head; -1 on a short read or a value above INT_MAX. */
int ZEPALogGetStartOffset(int fd);
int ZEPALogGetEndOffset(int fd);
/* The start is synced after it is written, the end syncs the records before it. */
int ZEPALogSetStartOffset(int fd, int offset);
int ZEPALogSetEndOffset(int fd, int offset);
int ZEPALogWriteByte(int fd, const void *pBytes, int count);
/* count, or -1 when fewer bytes were read. */
int ZEPALogReadByte(int fd, void *pBuf, int count);
/* The file size, as lseek to the end gives it. */
int ZEPALogSeekEnd(int fd);
/* Copies the log's records but the oldest cut bytes' worth into a fresh file that
 * replaces it, holding the log's lock. 0, or -1 with the log unchanged. */
int ZEPALogTrim(int cut, const char *szPath);
/* path followed by "PID-COUNTER"; 0, or -1 when it does not fit cbOut. */
int ZEPALogTempName(const char *szPath, char *szOut, int cbOut);

#ifdef __cplusplus
}
#endif

#endif
