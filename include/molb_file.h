/* Text configuration files of the base library: key=value lines, whole lines and
 * [section] blocks, rewritten atomically, and the lock files that guard them. */
#ifndef MOLB_FILE_H
#define MOLB_FILE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Key=value files. */
int32_t MOLBFileLineKeyMatch(char *szLine, const char *szKey);
int32_t MOLBFileGetKeyValue(const char *szPath, const char *szKey, char *szBuf, int32_t cbBuf,
                            int32_t flags);
int32_t MOLBFileKeyValueIs(const char *szPath, const char *szKey, const char *szText);
int32_t MOLBFileSetKeyValue(const char *szPath, const char *szKey, const char *szValue,
                            const char *szPairFormat);
int32_t MOLBFileRemoveKey(const char *szPath, const char *szKey);
int32_t MOLBFileRemove(const char *szPath);
int32_t MOLBFileTruncate(const char *szPath);
int32_t MOLBFileAppendLog(const char *szPath, const char *szMessage);

#ifdef __cplusplus
}
#endif

#endif
