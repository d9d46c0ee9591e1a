/*
 * Splits "key=value" at the first '=' and pushes the trimmed key, then the trimmed value.
 */
#include <string.h>

#include "error_state.h"
#include "molb_string.h"
#include "string_split.h"

int32_t MOLBStrSepPair(const char *szText, MOLBSZLIST **ppList)
{
	StrHeapCopy copy = StrCopyForList(szText, ppList);
	if (!copy)
		return -1;
	char *value = copy.get();
	char *key = strsep(&value, "=");
	// Trimming also drops enclosing quotes, so a key that is only blanks or "" is rejected.
	if (MOLBStrTrimSpace(key, nullptr) <= 0) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	if (MOLBSzListPush(ppList, key) < 0)
		return -1;
	// Without an '=' the key is already pushed and the call still fails.
	if (!value) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	MOLBStrTrimSpace(value, nullptr);
	return MOLBSzListPush(ppList, value) < 0 ? -1 : 0;
}
