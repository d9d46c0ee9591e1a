/*
 * Returns the next non-empty token and skips runs of separators, so "a,,b" yields "a" and then
 * "b".
 */
#include <string.h>

#include "molb_string.h"

char *MOLBStrSepSkipEmpty(char **pszCursor, const char *szSeparators)
{
	if (pszCursor == NULL || szSeparators == NULL || *pszCursor == NULL)
		return NULL;
	char *tok;
	// strsep sets the cursor to NULL at the end, so later calls stop at the first check.
	while ((tok = strsep(pszCursor, szSeparators)) != NULL) {
		if (*tok != '\0')
			return tok;
	}
	return NULL;
}
