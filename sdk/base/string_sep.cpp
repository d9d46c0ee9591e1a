#include <stdlib.h>
#include <string.h>

#include <memory>

#include "error_state.h"
#include "molb_string.h"

int32_t MOLBStrSep(const char *szText, const char *szSeparators, MOLBSZLIST **ppList)
{
	if (!szText || !szSeparators || !ppList || !*ppList) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	/* a copy: the text may lie inside the list, which moves as it grows */
	std::unique_ptr<char, decltype(&free)> copy(strdup(szText), &free);
	if (!copy) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		return -1;
	}
	int32_t count = 0;
	char *cursor = copy.get();
	while (char *field = strsep(&cursor, szSeparators)) {
		if (MOLBSzListPush(ppList, field) < 0)
			return -1;
		count++;
	}
	return count;
}
