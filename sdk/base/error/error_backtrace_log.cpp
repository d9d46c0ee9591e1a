/*
 * Writes the captured stack to the console, when it can be opened, and to syslog, one frame per
 * line; does nothing if there is no capture.
 */
#include <stdio.h>
#include <syslog.h>

#include "error_state.h"

void MOLBErrorBacktraceLog(void)
{
	if (!gMOLBErrorSymbols)
		return;
	if (FILE *console = fopen("/dev/console", "w")) {
		for (int32_t i = 0; i < gMOLBErrorFrameCount; i++)
			fprintf(console, "%s\n", gMOLBErrorSymbols[i]);
		fclose(console);
	}
	for (int32_t i = 0; i < gMOLBErrorFrameCount; i++)
		syslog(LOG_ERR, "%s\n", gMOLBErrorSymbols[i]);
}
