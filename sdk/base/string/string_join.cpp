#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include <memory>

#include "error_state.h"
#include "holders.h"
#include "molb_proc.h"
#include "molb_string.h"

namespace {

/* Writes the non-NULL items, each followed by the separator, and cuts the last one off. */
void JoinInto(char *out, char **pszItems, int32_t cItems, const char *szSeparator)
{
	size_t cchSeparator = strlen(szSeparator);
	for (int32_t i = 0; i < cItems; i++) {
		if (!pszItems[i])
			continue;
		size_t cch = strlen(pszItems[i]);
		memcpy(out, pszItems[i], cch);
		memcpy(out + cch, szSeparator, cchSeparator);
		out += cch + cchSeparator;
	}
	*(out - cchSeparator) = '\0';
}

bool Inside(const char *sz, const char *pBuf, int32_t cbBuf)
{
	uintptr_t p = reinterpret_cast<uintptr_t>(sz);
	uintptr_t b = reinterpret_cast<uintptr_t>(pBuf);
	return p + strlen(sz) + 1 > b && p < b + static_cast<uint32_t>(cbBuf);
}

int32_t OutOfMemory(int line)
{
	return MOLB_LOG_ERROR_AS(MOLB_SOURCE, line, LOG_ERR, MOLB_ERR_NO_MEMORY,
	                         "%s:%d Out of memory!!");
}

}

int32_t MOLBStrJoin(char **pszItems, int32_t cItems, const char *szSeparator, char **pszBuf,
                    int32_t *pcbBuf)
{
	if (!pszItems || cItems <= 0 || !szSeparator || !pszBuf || !pcbBuf ||
	    (*pszBuf && *pcbBuf <= 0)) {
		return MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_BAD_PARAM, "%s:%d Bad parameters!!");
	}
	size_t cchSeparator = strlen(szSeparator);
	int64_t total = 0;
	bool fromBuffer = *pszBuf && Inside(szSeparator, *pszBuf, *pcbBuf);
	for (int32_t i = 0; i < cItems; i++) {
		if (!pszItems[i])
			continue;
		total += strlen(pszItems[i]) + cchSeparator;
		fromBuffer = fromBuffer || (*pszBuf && Inside(pszItems[i], *pszBuf, *pcbBuf));
	}
	if (total == 0) {
		return MOLB_LOG_ERROR(LOG_ERR, MOLB_ERR_BAD_PARAM, "%s:%d The input array is empty!!");
	}
	/* a result whose size does not fit the int32 size cannot be held */
	if (total >= INT32_MAX)
		return OutOfMemory(__LINE__);
	int32_t cbNeed = static_cast<int32_t>(total) + 1;

	/* texts inside the caller's buffer (appending to an earlier result) would be zeroed
	 * or moved under us: join them into a block of our own first */
	molb::MallocPtr<char> staged;
	if (fromBuffer) {
		staged.reset(static_cast<char *>(malloc(cbNeed)));
		if (!staged)
			return OutOfMemory(__LINE__);
		JoinInto(staged.get(), pszItems, cItems, szSeparator);
	}
	if (!*pszBuf || *pcbBuf < cbNeed) {
		/* a failed growth has freed the old buffer */
		*pszBuf = static_cast<char *>(MOLBMemRealloc(*pszBuf, cbNeed));
		if (!*pszBuf)
			return OutOfMemory(__LINE__);
		*pcbBuf = cbNeed;
	}
	memset(*pszBuf, 0, *pcbBuf);
	if (staged)
		memcpy(*pszBuf, staged.get(), cbNeed);
	else
		JoinInto(*pszBuf, pszItems, cItems, szSeparator);
	return 0;
}
