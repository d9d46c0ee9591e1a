/*
 * Joins the non-NULL items with a separator into a heap buffer owned by the caller, with *pcbBuf
 * as its size. The size is measured first. The buffer is grown only when it is missing or too
 * small. Then it is zeroed and filled.
 */
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "error_state.h"
#include "molb_proc.h"
#include "molb_string.h"

int32_t MOLBStrJoin(char **pszItems, int32_t cItems, const char *szSeparator, char **pszBuf,
                    int32_t *pcbBuf)
{
	if (!pszItems || cItems <= 0 || !szSeparator || !pszBuf || !pcbBuf ||
	    (*pszBuf && *pcbBuf <= 0)) {
		syslog(LOG_ERR, "%s:%d Bad parameters!!", MOLB_SOURCE, __LINE__);
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	size_t cchSeparator = strlen(szSeparator);
	int64_t total = 0;
	// Each item counts its length plus one separator: "ab", NULL, "c" with "," gives 3+2 = 5, so
	// cbNeed is 6.
	for (int32_t i = 0; i < cItems; i++) {
		if (pszItems[i])
			total += strlen(pszItems[i]) + cchSeparator;
	}
	// Reached when all items are NULL, or when only empty items meet an empty separator.
	if (total == 0) {
		syslog(LOG_ERR, "%s:%d The input array is empty!!", MOLB_SOURCE, __LINE__);
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	/* a result whose size does not fit the int32 size cannot be held */
	if (total >= INT32_MAX) {
		syslog(LOG_ERR, "%s:%d Out of memory!!", MOLB_SOURCE, __LINE__);
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		return -1;
	}
	int32_t cbNeed = static_cast<int32_t>(total) + 1;
	// A buffer that is already large enough keeps its recorded size, even when that is larger than
	// cbNeed.
	if (!*pszBuf || *pcbBuf < cbNeed) {
		/* a failed growth has freed the old buffer */
		*pszBuf = static_cast<char *>(MOLBMemRealloc(*pszBuf, cbNeed));
		if (!*pszBuf) {
			syslog(LOG_ERR, "%s:%d Out of memory!!", MOLB_SOURCE, __LINE__);
			MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
			return -1;
		}
		*pcbBuf = cbNeed;
	}
	char *out = *pszBuf;
	// The whole buffer is zeroed, so every byte past the joined text is NUL.
	memset(out, 0, *pcbBuf);
	// Every item is followed by a separator and the last one is overwritten by the NUL. In the
	// example out stops at 5, byte 4 becomes '\0', and the result is "ab,c".
	for (int32_t i = 0; i < cItems; i++) {
		if (!pszItems[i])
			continue;
		size_t cch = strlen(pszItems[i]);
		memcpy(out, pszItems[i], cch);
		memcpy(out + cch, szSeparator, cchSeparator);
		out += cch + cchSeparator;
	}
	*(out - cchSeparator) = '\0';
	return 0;
}
