/*
 * True when the text has no CR or LF, and no ':' unless fColonAllowed is set; a null text counts
 * as clean.
 */
#include <string.h>

#include "user_private.h"

bool UserFieldIsClean(const char *szText, bool fColonAllowed)
{
	if (!szText)
		return true;
	return !strpbrk(szText, fColonAllowed ? "\n\r" : "\n\r:");
}
