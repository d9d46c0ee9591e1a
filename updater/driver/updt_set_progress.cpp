/*
 * Writes "phase:percent:" in place; the trailing spaces cover a longer older value.
 */
#include <stdio.h>

#include "updater.h"

int UPDTSetProgress(char phase, int percent)
{
	char szText[16];
	snprintf(szText, sizeof szText, "%c:%d:      ", phase, percent);
	return UPDTWriteLockedFile(SZF_UPDT_PROGRESS, szText, 1);
}
