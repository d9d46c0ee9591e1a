/*
 * Writes key="value" to the message file; snprintf cuts text past 1023 characters.
 */
#include <stdio.h>

#include "updater.h"

int UPDTSetMessage(const char *szKey, const char *szValue)
{
	char szText[1024];
	snprintf(szText, sizeof szText, "%s=\"%s\"", szKey, szValue);
	return UPDTWriteLockedFile(SZF_UPDT_MESSAGE, szText, 1);
}
