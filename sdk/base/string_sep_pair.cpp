/*
 * Splits "key=value" at the first '=' and pushes the trimmed key and then the trimmed value onto
 * the list. Returns 0 on success and -1 on failure.
 */
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "error_state.h"
#include "molb_string.h"

int32_t MOLBStrSepPair(const char *szText, MOLBSZLIST **ppList)
{
	if (!szText || !ppList || !*ppList) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	/* a copy: the text may lie inside the list, which moves as it grows */
	std::unique_ptr<char, decltype(&free)> copy(strdup(szText), &free);
	if (!copy) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		return -1;
	}
	char *value = copy.get();
	// strsep leaves value NULL when there is no '='. Any later '=' stays in the value, so "a=b=c"
	// gives "a" and "b=c".
	char *key = strsep(&value, "=");
	if (MOLBStrTrimSpace(key, nullptr) <= 0) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	if (MOLBSzListPush(ppList, key) < 0)
		return -1;
	// The key is already on the list when this fails.
	if (!value) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	MOLBStrTrimSpace(value, nullptr);
	return MOLBSzListPush(ppList, value) < 0 ? -1 : 0;
}
