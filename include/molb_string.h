/* String helpers of the base library. */
#ifndef MOLB_STRING_H
#define MOLB_STRING_H

#include <stdint.h>

#include "molb_list.h"

#ifdef __cplusplus
extern "C" {
#endif

int32_t MOLBStrTrimSpace(char *szSource, char *szDest);
char *MOLBStrSepSkipEmpty(char **pszCursor, const char *szSeparators);

/* Joins the non-NULL items with the separator into *pszBuf (NULL: allocated), grown to
 * fit; the caller frees it. */
int32_t MOLBStrJoin(char **pszItems, int32_t cItems, const char *szSeparator, char **pszBuf,
                    int32_t *pcbBuf);
/* First occurrence only; szDest NULL replaces in place within cbSize bytes. */
int32_t MOLBStrReplace(char *szText, const char *szOld, const char *szNew, char *szDest,
                       int32_t cbSize);
/* Splitters push the fields onto the list, which may move (taken by address). */
int32_t MOLBStrSep(const char *szText, const char *szSeparators, MOLBSZLIST **ppList);
int32_t MOLBStrTok(const char *szText, const char *szSeparators, MOLBSZLIST **ppList);
int32_t MOLBStrSepPair(const char *szText, MOLBSZLIST **ppList);

/* ':' is stored as ";," and ';' as ";;" in colon-separated files. */
int32_t MOLBStrEncodeColon(const char *szSource, char *szDest, int32_t cbSize);
int32_t MOLBStrDecodeColon(const char *szSource, char *szDest, int32_t cbSize);

/* Base64 without line breaks. The encoder stops at a three-byte group that begins with
 * a NUL and returns a static buffer that the next call overwrites. */
char *SzBase64EncodeOneLine(const unsigned char *pData, int32_t cbData);
int32_t SzBase64Decode(const char *szText, int32_t cchText, unsigned char *pOut,
                       int32_t *pcbOut);

#ifdef __cplusplus
}
#endif

#endif
