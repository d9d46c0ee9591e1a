/*
 * Replaces the first whole "@old" entry of a comma-separated list with "@new". It returns 1 with a
 * new malloc'd string, or 0 with *pszResult pointing at szList itself when the list is empty or
 * has no match, so only a result of 1 is the caller's to free.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include <string_view>

#include "group_private.h"

int32_t ReplaceGrpInString(char *szList, char **pszResult, const char *szOldGroup,
                           const char *szNewGroup)
{
	if (!szList || !pszResult || *pszResult || !szOldGroup || !szNewGroup) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	if (szList[0] == '\0') {
		*pszResult = szList;
		return 0;
	}
	char szOld[131], szNew[131];
	int cbOld = snprintf(szOld, sizeof szOld, "@%s,", szOldGroup);
	int cbNew = snprintf(szNew, sizeof szNew, "@%s,", szNewGroup);
	if (cbOld < 0 || cbNew < 0 || cbOld >= (int)sizeof szOld || cbNew >= (int)sizeof szNew) {
		MOLB_SET_ERROR(MOLB_ERR_BAD_PARAM);
		return -1;
	}
	/* the appended ',' lets the last entry match like the others */
	std::string_view list(szList);
	// Room for the list, the added comma and NUL, and any growth: list "a,@g" with "@g," to
	// "@staff," needs 4 + 2 + 4 = 10 bytes for "a,@staff," and its NUL.
	size_t cbCopy = list.size() + 2 + (cbNew > cbOld ? cbNew - cbOld : 0);
	char *copy = static_cast<char *>(malloc(cbCopy));
	if (!copy) {
		MOLB_SET_ERROR(MOLB_ERR_NO_MEMORY);
		return -1;
	}
	memcpy(copy, szList, list.size());
	copy[list.size()] = ',';
	copy[list.size() + 1] = '\0';
	/* only a whole entry matches: one that begins the list or follows a ',' */
	std::string_view text(copy);
	size_t at = text.find(szOld);
	while (at != std::string_view::npos && at > 0 && text[at - 1] != ',')
		at = text.find(szOld, at + 1);
	if (at == std::string_view::npos) {
		free(copy);
		*pszResult = szList;
		return 0;
	}
	// The tail moves with its NUL to where the new entry ends, before the entry is written into
	// the gap.
	memmove(copy + at + cbNew, copy + at + cbOld, text.size() - at - cbOld + 1);
	memcpy(copy + at, szNew, cbNew);
	// Drops the comma appended earlier.
	copy[strlen(copy) - 1] = '\0';
	*pszResult = copy;
	return 1;
}
